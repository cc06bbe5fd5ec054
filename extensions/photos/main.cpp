// retouchlet: the editor an image manager calls for a photo. The photo is
// framed in Kantelo, and Done returns the result as a JPEG.
#include "extensions/photos/PhotoEditingViewController.h"
#include "platform/Log.h"
#include "platform/TemporaryNames.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QMessageBox>

#include <climits>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Printed as it stands for -h or --help, which then exits with 0 before any other check or any
// display is needed.
constexpr const char *kUsage =
    "Usage: retouchlet [--adjustment-data=FILE] PHOTO [OUTPUT]\n"
    "\n"
    "Frames a photo in Kantelo for an image manager. A copy of PHOTO opens in\n"
    "Kantelo (a running one takes it over); save it there, and the preview here\n"
    "follows. Done writes the result as a JPEG to OUTPUT (a name ending in .jpg\n"
    "or .jpeg), or over PHOTO when no OUTPUT is given; Cancel leaves PHOTO\n"
    "untouched. The working copy lies in\n"
    "$XDG_CACHE_HOME/com.velmoorsoft.Kantelo3.Retouchlet/ and stays there when\n"
    "nothing was written.\n"
    "\n"
    "  --adjustment-data=FILE  also writes FILE, a JSON object naming the edit:\n"
    "                          {\"formatIdentifier\": \"com.velmoorsoft.Kantelo\",\n"
    "                           \"formatVersion\": \"1\", \"data\": \"\"}\n"
    "  -h, --help              prints this text\n"
    "\n"
    "For scripts:\n"
    "  --script                prints \"working-copy PATH\" and \"preview WxH\" lines on\n"
    "                          standard output (PATH with \"%\", line breaks and other\n"
    "                          control characters percent-encoded: %25, %0A, ...) and\n"
    "                          takes the lines \"done\" or \"cancel\" on standard input\n"
    "                          as presses of the buttons (its end cancels)\n"
    "\n"
    "Exit status: 0 written, 1 cancelled, 2 wrong arguments, 3 not written.\n";

// The files named, as the file system has them: bytes, which need not be
// UTF-8 (no QString holds them then), absolute.
QList<QByteArray> fileArguments(int argc, char *argv[])
{
    // Stays empty when getcwd fails, for instance for a current folder deeper than PATH_MAX;
    // relative names are then returned as given.
    QByteArray here;
    char folder[PATH_MAX];
    if (::getcwd(folder, sizeof folder))
        here = QByteArray(folder);
    QList<QByteArray> files;
    // Splits the words into options and files: after "--" every word is a file, a lone "-" is a
    // file, any other word starting with '-' is an option, and "--adjustment-data FILE" in two
    // words skips its value, while "--adjustment-data=FILE" is one word.
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const QByteArray word(argv[i]);
        if (options && word == "--") {
            options = false;
        } else if (options && word.size() > 1 && word.startsWith('-')) {
            if (word == "--adjustment-data")
                ++i; // its value follows
        } else {
            // Relative names get the current folder put before them without resolving "." or "..":
            // "a.jpg" run in /work becomes "/work/a.jpg".
            files.append(word.startsWith('/') || here.isEmpty() ? word : here + '/' + word);
        }
    }
    // The caller uses this list only when it has as many entries as the parser's positional
    // arguments; otherwise it falls back to the encoded QString names.
    return files;
}

// stat follows symbolic links, so a link to a folder counts as a folder; a path that can't be
// examined counts as none.
bool isFolder(const QByteArray &path)
{
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A name's control characters are shown, not obeyed by the terminal.
void printError(const QString &message)
{
    std::fputs(QStringLiteral("ERROR: %1\n").arg(platform::visibleControls(message)).toLocal8Bit().constData(), stderr);
}

// Prints the message and gives main the Usage status to return at once.
int usageError(const QString &message)
{
    printError(message);
    return PhotoEditingViewController::Usage;
}

} // namespace

int main(int argc, char *argv[])
{
    // The arguments are read before a display is needed, so --help and
    // mistakes are answered anywhere.
    QStringList arguments;
    // Decoding with the local 8-bit encoding suits the parser, but bytes that encoding can't hold
    // may not survive, which is why the exact bytes are also gathered by fileArguments.
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption adjustmentData(QStringLiteral("adjustment-data"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption script(QStringLiteral("script"));
    parser.addOptions({help, adjustmentData, script});
    parser.addPositionalArgument(QStringLiteral("PHOTO"), QString());
    if (!parser.parse(arguments))
        return usageError(parser.errorText() + QStringLiteral(" (see retouchlet --help)"));
    if (parser.isSet(help)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    // The parser collects any number of positional words; only one PHOTO and an optional OUTPUT
    // are allowed.
    if (positional.isEmpty() || positional.size() > 2)
        return usageError(QStringLiteral("retouchlet takes one photo and at most one output file (see retouchlet --help)"));

    PhotoEditingViewController::Options options;
    // absoluteFilePath makes the names absolute against the current folder, as fileArguments does
    // for the byte names.
    options.photo = QFileInfo(positional.at(0)).absoluteFilePath();
    options.output = positional.size() > 1 ? QFileInfo(positional.at(1)).absoluteFilePath() : QString();
    options.adjustmentData = parser.isSet(adjustmentData) ? QFileInfo(parser.value(adjustmentData)).absoluteFilePath()
                                                          : QString();
    options.script = parser.isSet(script);
    // The same files by the names the file system gives them.
    if (const QList<QByteArray> files = fileArguments(argc, argv); files.size() == positional.size()) {
        options.photoPath = files.at(0);
        options.outputPath = files.value(1);
    }
    // Every file test below runs on bytes: the exact name when fileArguments matched, else the
    // QString encoded for the file system.
    const QByteArray photoPath = options.photoPath.isEmpty() ? QFile::encodeName(options.photo) : options.photoPath;

    struct stat photo {};
    // The photo must be a regular file (a symbolic link to one passes, since stat follows it) and
    // readable by this process.
    if (::stat(photoPath.constData(), &photo) != 0 || !S_ISREG(photo.st_mode)
        || ::access(photoPath.constData(), R_OK) != 0)
        return usageError(QStringLiteral("“%1” is no photo that can be read").arg(positional.at(0)));
    const QString target = options.output.isEmpty() ? options.photo : options.output;
    // Without OUTPUT the result goes over PHOTO, so PHOTO's own name must pass isJPEGName; a named
    // OUTPUT is tested with isJPEGOutputName instead.
    if (options.output.isEmpty() ? !PhotoEditingViewController::isJPEGName(target)
                                 : !PhotoEditingViewController::isJPEGOutputName(target)) {
        return usageError(options.output.isEmpty()
                              ? QStringLiteral("the result is a JPEG, which can't go over “%1”: name an OUTPUT ending in .jpg")
                                    .arg(positional.at(0))
                              : QStringLiteral("the result is a JPEG, so OUTPUT “%1” must end in .jpg or .jpeg")
                                    .arg(positional.at(1)));
    }
    const QByteArray targetPath =
        options.output.isEmpty()
            ? photoPath
            : (options.outputPath.isEmpty() ? QFile::encodeName(options.output) : options.outputPath);
    // The folder is the part before the last slash, or "/" when that slash is the first byte:
    // "/pics/a.jpg" checks "/pics", "/a.jpg" checks "/". A target that doesn't exist yet is fine;
    // an existing folder is not.
    const qsizetype slash = targetPath.lastIndexOf('/');
    if (isFolder(targetPath) || !isFolder(slash > 0 ? targetPath.left(slash) : QByteArray("/")))
        return usageError(QStringLiteral("“%1” can't be written: its folder is missing or it is a folder").arg(target));

    // Created only after every argument check, so those answers need no display.
    QApplication app(argc, argv);
    // Ended by a signal, it leaves no half-written result beside the photo.
    platform::TemporaryNames::removeHeldAtTermination();
    app.setApplicationName(QStringLiteral("retouchlet"));
    // Kantelo's icon, as the installed icon theme holds it.
    app.setWindowIcon(QIcon::fromTheme(QStringLiteral("com.velmoorsoft.Kantelo")));
    app.setQuitOnLastWindowClosed(false); // the answer, not the window, ends the program
    // Framed photos are large: Qt's default of 128 MB stops at about 33 MP.
    QImageReader::setAllocationLimit(2048);

    PhotoEditingViewController controller(options);
    platform::Error failure;
    // When editing can't start, the reason goes to standard error, and a dialog is shown only
    // outside script mode, where a person is there to close it.
    if (!controller.startContentEditing(&failure)) {
        printError(failure.description);
        if (!options.script)
            QMessageBox::critical(nullptr, QStringLiteral("Retouchlet"), failure.description);
        return PhotoEditingViewController::Failed;
    }
    controller.show();
    // app.exec() returns the status given when the event loop is exited, and that becomes the exit
    // status.
    return app.exec();
}
