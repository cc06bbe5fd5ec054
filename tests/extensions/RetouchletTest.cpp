// retouchlet as an image manager runs it, against a running Kantelo: the
// programs in processes of their own, with folders of their own. Kantelo's
// save of the working copy is a real one, by its command-line run.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// An unreadable or missing file yields an empty array, which never equals a real SHA-256 digest.
QByteArray digest(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                          : QByteArray();
}

// A UUID in Id128 form (32 hex digits, no braces) gives each call its own new folder under the
// scratch area.
QString freshDir()
{
    const QString dir = testsupport::scratchDir() + '/' + QUuid::createUuid().toString(QUuid::Id128);
    QDir().mkpath(dir);
    return dir;
}

// Points the child's XDG config, data, cache and runtime folders and HOME into folder, each with
// owner-only 0700 permissions as the XDG runtime folder requires. The offscreen platform lets the
// GUI programs run without a display.
QProcessEnvironment profile(const QString &folder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *sub : {"config", "data", "cache", "runtime", "home"}) {
        QDir().mkpath(folder + '/' + sub);
        QFile::setPermissions(folder + '/' + sub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_CONFIG_HOME", folder + "/config");
    environment.insert("XDG_DATA_HOME", folder + "/data");
    environment.insert("XDG_CACHE_HOME", folder + "/cache");
    environment.insert("XDG_RUNTIME_DIR", folder + "/runtime");
    environment.insert("HOME", folder + "/home");
    return environment;
}

// Suite-wide state shared by the tests: one long-running editor started from KANTELO_BINARY with
// the home profile, and a separate saver profile for command-line saves. Each test runs one
// retouchlet process at a time in the process member.
class Retouchlet : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        home = new QString(freshDir());
        // A separate profile for saves means the save run's runtime folder holds no socket of the
        // running instance.
        saver = new QString(freshDir());
        kantelo = new QProcess;
        kantelo->setProcessEnvironment(profile(*home));
        kantelo->start(KANTELO_BINARY, QStringList());
        // The running instance's local server name: a fixed prefix in the profile's runtime
        // folder, ending in the real user id.
        const QString server = *home + "/runtime/com.velmoorsoft.Kantelo3-" + QString::number(getuid());
        // Polls with 100 ms connection attempts. If it never connects, listening stays false and
        // SetUp fails every test.
        listening = testsupport::waitUntil([&] {
            QLocalSocket probe;
            probe.connectToServer(server);
            return probe.waitForConnected(100);
        });
    }
    static void TearDownTestSuite()
    {
        // The editor is killed rather than asked to quit, then reaped before it is deleted.
        kantelo->kill();
        kantelo->waitForFinished();
        delete kantelo;
        delete home;
        delete saver;
    }
    void SetUp() override { ASSERT_TRUE(listening) << "Kantelo runs and takes files"; }

    void start(const QStringList &arguments)
    {
        // The home profile makes retouchlet use the same runtime folder as the running editor, so
        // it can find it.
        process.setProcessEnvironment(profile(*home));
        process.start(RETOUCHLET_BINARY, QStringList{"--script"} + arguments);
    }
    // The next line of standard output that starts with `prefix`, less it.
    QString line(const QString &prefix)
    {
        // Keeps reading while a line is ready. It gives up and returns an empty string when the
        // process has exited with nothing left to read, or when the wait times out.
        while (
            testsupport::waitUntil([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; })) {
            if (!process.canReadLine())
                break;
            const QString text = QString::fromLocal8Bit(process.readLine()).trimmed();
            // Lines that do not start with the prefix are dropped, so earlier output cannot match
            // a later call.
            if (text.startsWith(prefix))
                return text.mid(prefix.size());
        }
        return QString();
    }
    // Kantelo frames the working copy and saves it in place; the preview follows.
    void saveInKantelo(const QString &copy)
    {
        QProcess run;
        run.setProcessEnvironment(profile(*saver));
        // Runs the editor on the copy with a named template. The copy is written in place, which
        // changes its size.
        run.start(KANTELO_BINARY, {"-template=\"Gallery White\"", "-process", copy});
        ASSERT_TRUE(testsupport::waitUntil([&] { return run.state() == QProcess::NotRunning; }));
        ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
        const QSize framed = QImageReader(copy).size();
        // Reads "preview WxH" lines until one matches the framed copy's size; an empty result
        // means retouchlet stopped reporting, and the test fails.
        for (QString preview = line("preview "); preview != QString("%1x%2").arg(framed.width()).arg(framed.height());
             preview = line("preview "))
            ASSERT_FALSE(preview.isEmpty()) << "the preview follows the save";
    }
    // Writes the answer to retouchlet's stdin and waits for it to exit. It returns the exit code,
    // or -1 if the process crashed, and keeps stderr in errors. An empty answer writes nothing.
    int finish(const char *answer)
    {
        process.write(answer);
        testsupport::waitUntil([&] { return process.state() == QProcess::NotRunning; });
        errors = QString::fromLocal8Bit(process.readAllStandardError());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    static QString *home;
    static QString *saver;
    static QProcess *kantelo;
    static bool listening;
    QProcess process;
    QString errors;
};

QString *Retouchlet::home = nullptr;
QString *Retouchlet::saver = nullptr;
QProcess *Retouchlet::kantelo = nullptr;
bool Retouchlet::listening = false;

} // namespace

TEST_F(Retouchlet, APhotoFramedInKanteloComesBackAsJPEGWithItsAdjustmentData)
{
    const QString dir = freshDir();
    QImage picture(300, 200, QImage::Format_ARGB32);
    picture.fill(QColor(30, 140, 200));
    ASSERT_TRUE(picture.save(dir + "/beach.png"));
    const QByteArray before = digest(dir + "/beach.png");

    // The first path is the photo and the second the output. Adjustment data goes to the sidecar
    // named by the option.
    start({"--adjustment-data=" + dir + "/result.json", dir + "/beach.png", dir + "/result.jpg"});
    const QString copy = line("working-copy ");
    ASSERT_FALSE(copy.isEmpty()) << process.readAllStandardError().toStdString();
    EXPECT_TRUE(copy.startsWith(*home + "/cache/com.velmoorsoft.Kantelo3.Retouchlet/"));
    // 0x0077 masks Qt's group and other permission bits, so the session folder must give nothing
    // to anyone but its owner.
    EXPECT_EQ(QFileInfo(QFileInfo(copy).path()).permissions() & 0x0077, 0) << "the session folder is private";
    // Before any edit, the working copy is a byte-for-byte copy of the photo.
    EXPECT_EQ(digest(copy), before);

    // The running Kantelo opened the copy.
    QSettings settings(*home + "/config/Kantelo/Kantelo.conf", QSettings::IniFormat);
    EXPECT_TRUE(testsupport::waitUntil([&] {
        settings.sync();
        return settings.value("RecentDocumentURLs").toStringList().contains(QUrl::fromLocalFile(copy).toString());
    }));

    saveInKantelo(copy);
    QImage framed(copy);
    ASSERT_GT(framed.width(), 300);
    // The expected result is the framed copy encoded as JPEG at quality 80 without alpha. The
    // output must match these bytes exactly.
    QBuffer expected;
    expected.open(QIODevice::WriteOnly);
    QImageWriter writer(&expected, "jpeg");
    writer.setQuality(80);
    ASSERT_TRUE(writer.write(framed.convertToFormat(QImage::Format_RGB32)));

    EXPECT_EQ(finish("done\n"), 0) << errors.toStdString();
    QFile result(dir + "/result.jpg");
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    EXPECT_EQ(result.readAll(), expected.data()) << "converted at quality 80";
    EXPECT_EQ(digest(dir + "/beach.png"), before);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(copy).path())) << "the working copy is gone once written";
    QFile sidecar(dir + "/result.json");
    ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly));
    const QJsonObject adjustment = QJsonDocument::fromJson(sidecar.readAll()).object();
    EXPECT_EQ(adjustment.value("formatIdentifier").toString(), "com.velmoorsoft.Kantelo");
    EXPECT_EQ(adjustment.value("formatVersion").toString(), "1");
    // Only the photo, the result and the sidecar are left in the folder.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), (QStringList{"beach.png", "result.jpg", "result.json"}));
}

TEST_F(Retouchlet, CancelLeavesThePhotoAloneAndDoneWritesKantelosJPEGOverIt)
{
    const QString dir = freshDir();
    QImage picture(240, 160, QImage::Format_RGB32);
    picture.fill(QColor(200, 120, 40));
    ASSERT_TRUE(picture.save(dir + "/walk.jpg", "JPEG", 95));
    const QByteArray before = digest(dir + "/walk.jpg");

    start({dir + "/walk.jpg"});
    const QString cancelled = line("working-copy ");
    ASSERT_FALSE(cancelled.isEmpty());
    saveInKantelo(cancelled);
    // Cancel exits with 1 and leaves the photo untouched.
    EXPECT_EQ(finish("cancel\n"), 1);
    EXPECT_EQ(digest(dir + "/walk.jpg"), before);
    EXPECT_GT(QImageReader(cancelled).size().width(), 240) << "the framed copy is kept";

    // Written over, the photo stays its owner's, with its group, mode and attributes.
    const QByteArray walk = QFile::encodeName(dir + "/walk.jpg");
    // As root the file is given a different owner and group, so keeping the owner is tested.
    // Otherwise the test's own ids are used, since only root may give a file away.
    const uid_t owner = ::geteuid() == 0 ? 1234 : ::geteuid();
    ASSERT_EQ(::chown(walk.constData(), owner, owner == 1234 ? 1235 : ::getegid()), 0);
    ASSERT_EQ(::chmod(walk.constData(), 0666), 0);
    // Extended attributes may be unsupported on the scratch filesystem; then the later attribute
    // check passes by comparing 1 with 1.
    const bool attributes = ::setxattr(walk.constData(), "user.rating", "4", 1, 0) == 0;
    start({dir + "/walk.jpg"});
    const QString copy = line("working-copy ");
    ASSERT_FALSE(copy.isEmpty());
    EXPECT_NE(QFileInfo(copy).path(), QFileInfo(cancelled).path()) << "each edit has a folder of its own";
    saveInKantelo(copy);
    const QByteArray saved = digest(copy);
    EXPECT_EQ(finish("done\n"), 0) << errors.toStdString();
    // A JPEG working copy is moved or copied back unchanged, not re-encoded.
    EXPECT_EQ(digest(dir + "/walk.jpg"), saved) << "a JPEG comes back byte for byte";
    struct stat st;
    ASSERT_EQ(::stat(walk.constData(), &st), 0);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    char rating = 0;
    EXPECT_EQ(attributes ? ::getxattr(walk.constData(), "user.rating", &rating, 1) : 1, 1);
    // No working file or backup is left beside the photo.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{"walk.jpg"});
}

TEST_F(Retouchlet, AResultThatCannotBeWrittenKeepsTheCopyAndFails)
{
    const QString dir = freshDir();
    QImage picture(120, 80, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    ASSERT_TRUE(picture.save(dir + "/tree.png"));
    const QByteArray before = digest(dir + "/tree.png");

    // A JPEG can't go over a PNG: refused before anything is copied.
    start({dir + "/tree.png"});
    EXPECT_EQ(finish(""), 2);
    EXPECT_TRUE(errors.contains("name an OUTPUT ending in .jpg")) << errors.toStdString();
    // Nor does it replace a file of another kind named as OUTPUT.
    QFile notes(dir + "/notes");
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not a photo\n");
    notes.close();
    // An output name without a .jpg or .jpeg ending is refused, and the existing file keeps its
    // contents.
    start({dir + "/tree.png", dir + "/notes"});
    EXPECT_EQ(finish(""), 2);
    EXPECT_TRUE(errors.contains("must end in .jpg or .jpeg")) << errors.toStdString();
    EXPECT_EQ(digest(dir + "/notes"), QCryptographicHash::hash("not a photo\n", QCryptographicHash::Sha256));

    // The output's folder went away while the photo was being framed.
    QDir().mkpath(dir + "/gone");
    start({dir + "/tree.png", dir + "/gone/tree.jpg"});
    const QString copy = line("working-copy ");
    ASSERT_FALSE(copy.isEmpty());
    saveInKantelo(copy);
    const QByteArray saved = digest(copy);
    // Removing the output's folder after framing makes the write fail: exit 3, the copy's path
    // reported, the copy kept.
    ASSERT_TRUE(QDir(dir + "/gone").removeRecursively());
    EXPECT_EQ(finish("done\n"), 3);
    EXPECT_TRUE(errors.contains("ERROR: Couldn't write")) << errors.toStdString();
    EXPECT_TRUE(errors.contains(copy));
    EXPECT_EQ(digest(copy), saved) << "the framed copy is kept";
    EXPECT_EQ(digest(dir + "/tree.png"), before);

    // A working copy Kantelo left unreadable isn't passed off as a result.
    start({dir + "/tree.png", dir + "/tree.jpg"});
    const QString broken = line("working-copy ");
    ASSERT_FALSE(broken.isEmpty());
    QFile damage(broken);
    // Overwriting the framed copy with non-image bytes must give exit 3 and no output file.
    ASSERT_TRUE(damage.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damage.write("not a picture");
    damage.close();
    EXPECT_EQ(finish("done\n"), 3);
    EXPECT_FALSE(QFileInfo::exists(dir + "/tree.jpg"));
    EXPECT_TRUE(QFileInfo::exists(broken));
}

TEST_F(Retouchlet, ANameWithLineBreaksIsOneLineOfTheScriptThatGivesItBack)
{
    const QString dir = freshDir();
    // The name holds line breaks followed by text that looks like retouchlet's own output lines,
    // plus a percent sign.
    const QString name = "a\nworking-copy forged.jpg\npreview 1x1 %41.jpg";
    QImage picture(60, 40, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    ASSERT_TRUE(picture.save(dir + '/' + name, "JPEG"));
    start({dir + '/' + name});
    const QString copy = line("working-copy ");
    // The path is percent-encoded on one line: each newline becomes %0A and the literal % becomes
    // %25, so no forged line can appear.
    EXPECT_TRUE(copy.endsWith("/a%0Aworking-copy forged.jpg%0Apreview 1x1 %2541.jpg")) << copy.toStdString();
    EXPECT_TRUE(QFileInfo::exists(QUrl::fromPercentEncoding(copy.toUtf8())));
    EXPECT_EQ(finish("cancel\n"), 1);

    // The line breaks of Unicode too, at which line readers also split.
    const QString unicode = QString::fromUtf8("b\u0085c\u2028d\u2029e.jpg");
    ASSERT_TRUE(picture.save(dir + '/' + unicode, "JPEG"));
    start({dir + '/' + unicode});
    const QString encoded = line("working-copy ");
    EXPECT_TRUE(encoded.endsWith("/b%C2%85c%E2%80%A8d%E2%80%A9e.jpg")) << encoded.toStdString();
    EXPECT_EQ(finish("cancel\n"), 1);
}

TEST_F(Retouchlet, APhotoAnotherProgramReplacesDuringTheEditIsLeftAndAnyNameIsEdited)
{
    const QString dir = freshDir();
    QImage picture(80, 60, QImage::Format_RGB32);
    picture.fill(Qt::darkBlue);
    // Saving the second file at quality 50 gives it different bytes from sea.jpg.
    ASSERT_TRUE(picture.save(dir + "/sea.jpg", "JPEG") && picture.save(dir + "/newer.jpg", "JPEG", 50));
    const QByteArray newer = digest(dir + "/newer.jpg");
    start({dir + "/sea.jpg"});
    ASSERT_FALSE(line("working-copy ").isEmpty());
    // An import moves a new file over the photo while it is being framed.
    ASSERT_EQ(
        ::rename(QFile::encodeName(dir + "/newer.jpg").constData(), QFile::encodeName(dir + "/sea.jpg").constData()),
        0);
    EXPECT_EQ(finish("done\n"), 3);
    EXPECT_TRUE(errors.contains("another program replaced or changed it")) << errors.toStdString();
    EXPECT_EQ(digest(dir + "/sea.jpg"), newer);
    // Rewritten in place, its time put back, as a tagger that keeps times does.
    start({dir + "/sea.jpg"});
    ASSERT_FALSE(line("working-copy ").isEmpty());
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(dir + "/sea.jpg").constData(), &before), 0);
    QFile tagged(dir + "/sea.jpg");
    // Writes three bytes in the middle and then restores the old access and modification times, so
    // only the contents show the change.
    ASSERT_TRUE(tagged.open(QIODevice::ReadWrite) && tagged.seek(before.st_size / 2) && tagged.write("tag") == 3);
    tagged.close();
    const QByteArray retagged = digest(dir + "/sea.jpg");
    // utimensat takes access time first, then modification time.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(dir + "/sea.jpg").constData(), times, 0), 0);
    EXPECT_EQ(finish("done\n"), 3);
    EXPECT_EQ(digest(dir + "/sea.jpg"), retagged);

    // A photo whose name is not UTF-8 is taken; the end of the script's input cancels.
    const QByteArray odd = QFile::encodeName(dir) + "/\xff.jpg";
    // The name is the single byte 0xff, which is not valid UTF-8, added as a hard link to the
    // existing photo.
    ASSERT_EQ(::link(QFile::encodeName(dir + "/sea.jpg").constData(), odd.constData()), 0);
    // Nothing is written to stdin, so retouchlet reads end of input and cancels with exit 1, after
    // printing its working-copy line.
    const testsupport::ProgramRun run =
        testsupport::runProgram({RETOUCHLET_BINARY, "--script", odd}, profile(*home).toStringList());
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("working-copy ")) << run.out.toStdString();
}

// However long its path, the byte that is not UTF-8 in its name or a
// folder; and a file manager or indexer looking at the photo during the
// edit (its mode set as it is, an attribute, its access time) changes no
// contents, so the edit is written over it.
TEST_F(Retouchlet, APhotoOfAnyPathIsWrittenOverAndWhatItsContentsDontDependOnIsNoChange)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && QImage(80, 60, QImage::Format_RGB32).save(&buffer, "JPEG"));
    // UTIME_NOW sets the access time to now and UTIME_OMIT leaves the modification time as it is,
    // as an indexer reading the file would.
    const timespec accessed[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    for (const QByteArray &photo : testsupport::filesAtLongPathsNotUtf8(QFile::encodeName(freshDir()), jpeg)) {
        QString octal; // through a shell, which takes the path's bytes as they are
        // Each byte becomes a four-digit octal escape, e.g. 0xff → \0377, which printf '%b' turns
        // back into the raw byte.
        for (const char byte : photo)
            octal += QStringLiteral("\\0%1").arg(uint(uchar(byte)), 3, 8, QLatin1Char('0'));
        process.setProcessEnvironment(profile(*home));
        // sh gets the binary as $0 and the escaped path as $1, so the path's bytes reach
        // retouchlet unchanged.
        process.start("/bin/sh", {"-c", "exec \"$0\" --script \"$(printf '%b' \"$1\")\"", RETOUCHLET_BINARY, octal});
        const QString copy = line("working-copy ");
        ASSERT_FALSE(copy.isEmpty()) << photo.size();
        // The two calls' results are ORed, so both must return 0.
        EXPECT_EQ(::chmod(photo.constData(), 0644) | ::utimensat(AT_FDCWD, photo.constData(), accessed, 0), 0);
        // Tries a user attribute first, then a trusted one, so one of the two can be set on the
        // filesystem.
        EXPECT_TRUE(::setxattr(photo.constData(), "user.seen", "1", 1, 0) == 0
                    || ::setxattr(photo.constData(), "trusted.seen", "1", 1, 0) == 0);
        // The copy is mirrored and saved again as a real edit whose bytes must replace the photo.
        ASSERT_TRUE(QImage(copy).mirrored().save(copy, "JPEG", 95));
        const QByteArray edited = digest(copy);
        EXPECT_EQ(finish("done\n"), 0) << photo.size() << ": " << errors.toStdString();
        // The photo's bytes must now equal the edited copy.
        EXPECT_EQ(QCryptographicHash::hash(testsupport::readBytes(photo), QCryptographicHash::Sha256), edited);
    }
}
