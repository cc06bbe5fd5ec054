/*
 * Hands a photo to an external editor in a dialog and takes the result back. startContentEditing
 * copies the photo into a private per-session folder, recording the source file's identity and
 * digest, opens the copy in the editor, then watches the folder and the copy. Each burst of change
 * events is coalesced by a timer into reloadPreview, which redraws the preview and marks the copy
 * as saved once its state differs from the one handed over. Every close goes through done: Done
 * leads to finishContentEditing, which writes the JPEG and optional sidecar and exits with a
 * Status, and Cancel leads to cancelContentEditing. In script mode, lines on standard input drive
 * done and progress goes to standard output.
 */
#include "extensions/photos/PhotoEditingViewController.h"

#include "platform/Log.h"
#include "platform/PhotoName.h"
#include "platform/ReplacingFile.h"
#include "platform/TypeTable.h"
#include "platform/handoff/Handoff.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// This is both the preview label's starting size and the bound for scaling down larger pictures.
// The label may shrink to half this size (280x210), and the dialog opens 40 wider and 100 taller
// (600x520).
constexpr QSize kPreviewSize(560, 420);

// A name's control characters are shown, not obeyed by the terminal.
void say(FILE *stream, const QString &line)
{
    // The line is converted to the local 8-bit encoding, and it is flushed at once so a script
    // reading a pipe sees each line as it is written, not when the buffer fills.
    std::fputs((platform::visibleControls(line) + QLatin1Char('\n')).toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// What tells one state of the working copy from another: a save replaces the
// file (new inode) or rewrites it (new time or size).
platform::FileIdentity stateOf(const QString &path)
{
    // encodeName gives the path's bytes as the file system takes them; reloadPreview compares the
    // result with m_handedOver.
    return platform::FileIdentity::ofPath(QFile::encodeName(path).constData());
}

} // namespace

PhotoEditingViewController::PhotoEditingViewController(const Options &options, QWidget *parent)
    : QDialog(parent)
    , m_options(options)
{
    setObjectName(QStringLiteral("PhotoEditingViewController"));
    setWindowTitle(QStringLiteral("Retouchlet – %1").arg(QFileInfo(options.photo).fileName()));

    auto *hint = new QLabel(QStringLiteral("Frame the photo in Kantelo and save it there; the preview follows each save.\n"
                                           "Done writes the result to “%1”.")
                                .arg(QFileInfo(target()).fileName()),
                            this);
    hint->setWordWrap(true);
    m_imageView = new QLabel(this);
    m_imageView->setObjectName(QStringLiteral("imageView"));
    m_imageView->setAlignment(Qt::AlignCenter);
    m_imageView->setMinimumSize(kPreviewSize / 2);
    m_imageView->resize(kPreviewSize);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    QPushButton *doneButton = buttons->addButton(QStringLiteral("Done"), QDialogButtonBox::AcceptRole);
    doneButton->setObjectName(QStringLiteral("Done"));
    doneButton->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("Cancel"));
    // Both buttons end in the overridden done(), so the discard question and the exit statuses
    // apply to them as they do to script answers.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(hint);
    layout->addWidget(m_imageView, 1);
    layout->addWidget(buttons);
    resize(kPreviewSize + QSize(40, 100));

    // Only script mode listens on standard input; each time it becomes readable, readScriptAnswer
    // consumes what arrived.
    if (m_options.script) {
        m_answers = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_answers, &QSocketNotifier::activated, this, &PhotoEditingViewController::readScriptAnswer);
    }
}

PhotoEditingViewController::~PhotoEditingViewController() = default;

bool PhotoEditingViewController::startContentEditing(platform::Error *error)
{
    // A per-session folder of the user's own under the cache folder, so a
    // second edit of a photo of the same name never meets this one.
    const QString base = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
                             .filePath(QString::fromLatin1(kFolderName));
    // mkpath succeeds when the folder already exists, and the permissions are narrowed to the
    // owner on every run, not only when the folder is created.
    QDir().mkpath(base);
    QFile::setPermissions(base, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // QTemporaryDir replaces the XXXXXX with random characters, so each session gets a folder of
    // its own.
    QTemporaryDir session(base + QStringLiteral("/edit-XXXXXX"));
    if (!session.isValid()) {
        platform::setError(
            error, QStringLiteral("Couldn't make a working folder in “%1”: %2").arg(base, session.errorString()));
        return false;
    }
    // The folder outlives this object. Only a failed copy below or a successful Done removes it;
    // cancelling or any other failure leaves it for the user.
    session.setAutoRemove(false);
    m_folder = session.path();
    // Named as the photo is, as a QString can hold it and the disk take it.
    m_tempURL = QDir(m_folder).filePath(platform::PhotoName::fitted(QFileInfo(m_options.photo).fileName()));

    // Read by the name as the file system has it, which need not be UTF-8.
    const QByteArray photoPath =
        m_options.photoPath.isEmpty() ? QFile::encodeName(m_options.photo) : m_options.photoPath;
    QFile photo;
    QFile copy(m_tempURL);
    // The photo is opened with open(2) so the raw byte path is used, and its identity comes from
    // the same descriptor that is read, so m_copied describes exactly the file whose bytes are
    // copied. errno is saved at once, before later calls can change it.
    const int fd = ::open(photoPath.constData(), O_RDONLY | O_CLOEXEC);
    const int openError = fd < 0 ? errno : 0;
    m_copied = platform::FileIdentity::ofOpen(fd);
    // The QFile takes ownership of the descriptor only if its open succeeds; a null identity
    // short-circuits before that.
    bool copied = !m_copied.isNull() && photo.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)
                  && copy.open(QIODevice::WriteOnly);
    // If the QFile never took the descriptor, it is closed here so it is not leaked.
    if (fd >= 0 && !photo.isOpen())
        ::close(fd);
    // Its bytes digested as they are copied: Done tells a rewrite whose time
    // was put back from a change of mode or attributes by them.
    platform::FileIdentity::Digester digester;
    qint64 total = 0;
    // The copy proceeds in 1 MiB blocks. An empty block before atEnd means a read error and ends
    // the loop as a failure.
    while (copied && !photo.atEnd()) {
        const QByteArray block = photo.read(1 << 20);
        copied = !block.isEmpty() && copy.write(block) == block.size();
        digester.add(block.constData(), size_t(block.size()));
        total += block.size();
    }
    copied = copied && copy.flush();
    // The digest is stored into m_copied only when the bytes copied match the size recorded at
    // open. A photo that grew or shrank while it was read keeps an identity without a digest.
    if (copied && total == m_copied.size)
        digester.finish(&m_copied);
    if (!copied) {
        // The cause is chosen in this order: the open failure from errno, then the photo's own
        // error, then the copy's, and finally a read error.
        const QString why = fd < 0            ? QString::fromLocal8Bit(std::strerror(openError))
                            : !photo.isOpen() ? photo.errorString()
                            : copy.error()    ? copy.errorString()
                                              : photo.errorString();
        platform::setError(error,
                           QStringLiteral("Couldn't copy “%1” to “%2”: %3").arg(m_options.photo, m_tempURL, why));
        // A failed copy leaves nothing behind, so the whole session folder goes.
        QDir(m_folder).removeRecursively();
        return false;
    }
    copy.close();
    // The copy is ours to change even when the photo was read-only.
    QFile::setPermissions(m_tempURL, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The state before the editor sees the copy. reloadPreview treats any later difference from it
    // as a save.
    m_handedOver = stateOf(m_tempURL);
    reloadPreview();

    platform::Error reason;
    if (!platform::Handoff::openFileWithApplication(m_tempURL, &reason)) {
        platform::setError(error,
                           QStringLiteral("Couldn't open the photo in Kantelo. %1\nThe working copy stays in “%2”.")
                               .arg(reason.description, m_tempURL));
        // The folder is kept and named in the error. No watcher is started, so nothing follows the
        // copy afterwards.
        return false;
    }
    watchTempForChanges();
    // scriptName keeps the path on one protocol line even when the name contains line breaks.
    if (m_options.script)
        say(stdout, QStringLiteral("working-copy %1").arg(scriptName(m_tempURL)));
    return true;
}

void PhotoEditingViewController::watchTempForChanges()
{
    // Kantelo saves by writing a new file and renaming it over the copy, which
    // changes the folder's entries; a rewrite in place changes the file.
    m_source = new QFileSystemWatcher(this);
    // Without a watch on the folder there is no watcher at all. The preview then stays as first
    // shown, and m_saved is refreshed only by the reloadPreview at Done.
    if (!m_source->addPath(m_folder)) {
        delete m_source;
        m_source = nullptr;
        return;
    }
    // The copy itself is watched too, to catch rewrites in place; a failure here is not fatal
    // because folder events still arrive.
    m_source->addPath(m_tempURL);
    auto *coalesce = new QTimer(this);
    coalesce->setSingleShot(true);
    // Each event restarts the timer, so the reload runs once, 100 ms after the last event of a
    // burst.
    coalesce->setInterval(100); // one save makes several events
    connect(coalesce, &QTimer::timeout, this, &PhotoEditingViewController::reloadPreview);
    auto changed = [this, coalesce](const QString &path) {
        // deleteLater is used because this runs inside one of the watcher's own signals. Once
        // m_source is null, reloadPreview stops re-adding the file.
        if (m_source && path == m_folder && !QFileInfo(m_folder).isDir()) {
            // The folder itself went away: later saves can't be seen.
            m_source->deleteLater();
            m_source = nullptr;
        }
        coalesce->start();
    };
    connect(m_source, &QFileSystemWatcher::directoryChanged, this, changed);
    connect(m_source, &QFileSystemWatcher::fileChanged, this, changed);
}

void PhotoEditingViewController::reloadPreview()
{
    // QFileSystemWatcher drops a file path when the file is removed or renamed over, so the
    // replacement is added again once it exists.
    if (m_source && !m_source->files().contains(m_tempURL) && QFileInfo::exists(m_tempURL))
        m_source->addPath(m_tempURL); // a replaced file is watched anew
    // m_saved is sticky: nothing sets it back to false, even if a later save makes the copy match
    // m_handedOver again.
    if (!stateOf(m_tempURL).sameContentsAs(m_handedOver))
        m_saved = true;

    QImageReader reader(m_tempURL);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    // Only pictures larger than the bound in either dimension are scaled, keeping the aspect
    // ratio: 4000x3000 becomes 560x420, and 1000x300 becomes 560x168. A 400x300 picture is shown
    // at its own size.
    if (size.isValid() && (size.width() > kPreviewSize.width() || size.height() > kPreviewSize.height()))
        reader.setScaledSize(size.scaled(kPreviewSize, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull()) {
        m_imageView->setPixmap(QPixmap());
        m_imageView->setText(QStringLiteral("No preview of this picture"));
    } else {
        m_imageView->setPixmap(QPixmap::fromImage(image));
    }
    // The reported size is the picture's own size from reader.size(), not the scaled size shown.
    if (m_options.script)
        say(stdout, image.isNull() ? QStringLiteral("preview none")
                                   : QStringLiteral("preview %1x%2").arg(size.width()).arg(size.height()));
}

void PhotoEditingViewController::done(int result)
{
    // Once finish or cancel has run, later calls are ignored, such as a closed window or another
    // script line.
    if (m_finished)
        return;
    if (result == QDialog::Accepted) {
        finishContentEditing();
        return;
    }
    // Cancel asks only when the editor has saved and no script is answering. Choosing Keep Editing
    // or dismissing the box returns with the dialog still open.
    if (m_saved && !m_options.script) {
        QMessageBox question(QMessageBox::Question, QStringLiteral("Discard the framed photo?"),
                             QStringLiteral("“%1” stays as it is. What you saved in Kantelo is kept in “%2”.")
                                 .arg(target(), m_tempURL),
                             QMessageBox::NoButton, this);
        QPushButton *discard = question.addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
        question.setDefaultButton(question.addButton(QStringLiteral("Keep Editing"), QMessageBox::RejectRole));
        question.exec();
        if (question.clickedButton() != discard)
            return;
    }
    cancelContentEditing();
}

QByteArray PhotoEditingViewController::targetPath() const
{
    // The raw bytes are preferred over encoding the QString. OUTPUT wins over the photo, so with
    // OUTPUT empty and photoPath empty the target is encodeName(photo).
    if (!m_options.output.isEmpty())
        return m_options.outputPath.isEmpty() ? QFile::encodeName(m_options.output) : m_options.outputPath;
    return m_options.photoPath.isEmpty() ? QFile::encodeName(m_options.photo) : m_options.photoPath;
}

void PhotoEditingViewController::finishContentEditing()
{
    // A final reload picks up a save whose events are still waiting on the coalescing timer.
    reloadPreview();
    platform::Error failure;
    // Over the photo, only the photo as it was copied is replaced.
    const bool overPhoto = m_options.output.isEmpty()
                           || platform::FileIdentity::ofPath(targetPath().constData()).sameFileAs(m_copied);
    const bool written = writeJPEG(m_tempURL, targetPath(), &failure, overPhoto ? m_copied : platform::FileIdentity());
    // The sidecar is attempted only after the photo was written. When the photo fails, `sidecar`
    // stays true, so the message and title report the photo.
    const bool sidecar = !written || m_options.adjustmentData.isEmpty()
                         || writeAdjustmentData(m_options.adjustmentData, &failure);
    // The session is marked finished and the watcher removed before any message box, so neither
    // re-entry through done nor a reload can happen while the box is open.
    m_finished = true;
    delete m_source;
    m_source = nullptr;
    if (!written || !sidecar) {
        const QString message =
            QStringLiteral("%1\nThe working copy stays in “%2”.").arg(failure.description, m_tempURL);
        say(stderr, QStringLiteral("ERROR: ") + message);
        if (!m_options.script)
            QMessageBox::warning(this, written ? QStringLiteral("The adjustment data wasn't written")
                                               : QStringLiteral("The photo wasn't written"),
                                 message);
        // The base QDialog::done is called directly, bypassing the override, and the event loop
        // then ends with exit status Failed, which is 3.
        QDialog::done(QDialog::Rejected);
        QCoreApplication::exit(Failed);
        return;
    }
    // Only a complete success removes the working folder.
    QDir(m_folder).removeRecursively();
    QDialog::done(QDialog::Accepted);
    QCoreApplication::exit(Written);
}

void PhotoEditingViewController::cancelContentEditing()
{
    m_finished = true;
    delete m_source;
    m_source = nullptr;
    // The note always goes to standard error, in script mode or not.
    say(stderr, QStringLiteral("Cancelled: “%1” is untouched; the working copy stays in “%2”.").arg(target(), m_tempURL));
    QDialog::done(QDialog::Rejected);
    QCoreApplication::exit(Cancelled);
}

void PhotoEditingViewController::readScriptAnswer()
{
    char chunk[256];
    // A count of 0 (end of input) or a read error both count as the script leaving. The notifier
    // is disabled so it does not keep firing at end of file.
    const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (count <= 0) {
        // The script went away without an answer.
        m_answers->setEnabled(false);
        done(QDialog::Rejected);
        return;
    }
    // Bytes accumulate until a newline arrives, so "do" followed by "ne\n" gives one "done".
    // Trimming accepts "  done\r", and blank lines are skipped silently.
    m_answerBuffer.append(chunk, count);
    qsizetype end;
    while ((end = m_answerBuffer.indexOf('\n')) >= 0) {
        const QByteArray answer = m_answerBuffer.left(end).trimmed();
        m_answerBuffer.remove(0, end + 1);
        if (answer == "done")
            done(QDialog::Accepted);
        else if (answer == "cancel")
            done(QDialog::Rejected);
        else if (!answer.isEmpty())
            say(stderr, QStringLiteral("Warning: Ignored the answer “%1”: say done or cancel.").arg(QString::fromLocal8Bit(answer)));
    }
}

bool PhotoEditingViewController::isJPEG(const QString &path)
{
    // Told by content, so a copy whose name and data disagree is converted.
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return reader.format() == "jpeg";
}

bool PhotoEditingViewController::isJPEGName(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix();
    // A name with no suffix passes. Otherwise the type table must map the suffix to the JPEG type.
    return suffix.isEmpty()
           || platform::TypeTable::typeForExtension(suffix) == QLatin1String(platform::TypeTable::kJPEG);
}

bool PhotoEditingViewController::isJPEGOutputName(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix();
    // Stricter than isJPEGName: "x.JPG" passes, but "x.jpe" and a name with no suffix do not.
    return suffix.compare(QLatin1String("jpg"), Qt::CaseInsensitive) == 0
           || suffix.compare(QLatin1String("jpeg"), Qt::CaseInsensitive) == 0;
}

QString PhotoEditingViewController::scriptName(const QString &name)
{
    // Worked example: "a%b\n" becomes "a%25b%0A". NEL (U+0085) becomes "%C2%85", and U+2028
    // becomes "%E2%80%A8".
    QString line;
    line.reserve(name.size());
    for (const QChar c : name) {
        const char16_t code = c.unicode();
        // Line readers also break at NEL and the Unicode line and paragraph
        // separators: those go as their UTF-8 bytes, as the other C1 controls.
        if (code < 0x20 || code == 0x7f || c == QLatin1Char('%'))
            line += QStringLiteral("%%1").arg(code, 2, 16, QLatin1Char('0')).toUpper();
        else if ((code >= 0x80 && code < 0xa0) || code == 0x2028 || code == 0x2029)
            line += QString::fromLatin1(QString(c).toUtf8().toPercentEncoding());
        else
            line += c;
    }
    return line;
}

bool PhotoEditingViewController::writeJPEG(const QString &source, const QByteArray &targetPath, platform::Error *error,
                                           const platform::FileIdentity &original)
{
    // Content that is already JPEG is copied byte for byte, so it is never re-encoded.
    if (!isJPEG(source))
        return convertImageAtURLToJPEGAtURL(source, targetPath, error, original);
    // The decoded name serves only the messages; the file is opened through the raw bytes.
    const QString target = QFile::decodeName(targetPath);
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        platform::setError(error, QStringLiteral("Couldn't read “%1”: %2").arg(source, in.errorString()));
        return false;
    }
    platform::ReplacingFile out(targetPath);
    // The identity is handed to ReplacingFile, so the commit can leave alone a file that is no
    // longer the one copied.
    out.replaceOnlyWhatWasRead(original);
    if (!out.open(QIODevice::WriteOnly)) {
        platform::setError(error, QStringLiteral("Couldn't write “%1”: %2").arg(target, out.errorString()));
        return false;
    }
    while (!in.atEnd()) {
        const QByteArray block = in.read(1 << 20);
        if (block.isEmpty() || out.write(block) != block.size()) {
            platform::setError(error, QStringLiteral("Couldn't copy “%1” to “%2”: %3")
                                          .arg(source, target, block.isEmpty() ? in.errorString() : out.errorString()));
            // Cancelling discards what was written so far, and the target is not touched.
            out.cancelWriting();
            return false;
        }
    }
    if (!out.commit()) {
        // When ReplacingFile reports newFileInPlace, its own failure() text is used instead of the
        // generic one.
        platform::setError(error, out.newFileInPlace()
                                      ? out.failure()
                                      : QStringLiteral("Couldn't write “%1”: %2").arg(target, out.errorString()));
        return false;
    }
    return true;
}

bool PhotoEditingViewController::convertImageAtURLToJPEGAtURL(const QString &source, const QByteArray &targetPath,
                                                              platform::Error *error,
                                                              const platform::FileIdentity &original)
{
    const QString target = QFile::decodeName(targetPath);
    QImageReader reader(source);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) {
        platform::setError(error,
                           QStringLiteral("Couldn't read the picture “%1”: %2").arg(source, reader.errorString()));
        return false;
    }
    if (image.hasAlphaChannel()) {
        // JPEG has no alpha: transparent parts go onto white, not black.
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.setDevicePixelRatio(image.devicePixelRatio());
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
        painter.end();
        image = flat;
    }
    platform::ReplacingFile out(targetPath);
    out.replaceOnlyWhatWasRead(original);
    if (!out.open(QIODevice::WriteOnly)) {
        platform::setError(error, QStringLiteral("Couldn't write “%1”: %2").arg(target, out.errorString()));
        return false;
    }
    QImageWriter writer(&out, "jpeg");
    writer.setQuality(kJPEGQuality);
    if (!writer.write(image)) {
        platform::setError(error, QStringLiteral("Couldn't write “%1”: %2").arg(target, writer.errorString()));
        out.cancelWriting();
        return false;
    }
    if (!out.commit()) {
        platform::setError(error, out.newFileInPlace()
                                      ? out.failure()
                                      : QStringLiteral("Couldn't write “%1”: %2").arg(target, out.errorString()));
        return false;
    }
    return true;
}

bool PhotoEditingViewController::writeAdjustmentData(const QString &target, platform::Error *error)
{
    // The sidecar is a JSON object holding the format identifier, the version and an empty data
    // field.
    const QJsonObject adjustment{
        {QStringLiteral("formatIdentifier"), QString::fromLatin1(kAdjustmentFormatIdentifier)},
        {QStringLiteral("formatVersion"), QString::fromLatin1(kAdjustmentFormatVersion)},
        {QStringLiteral("data"), QString()}, // base64, empty: nothing is read back
    };
    // No identity is given here, and the chain below stops at the first step that fails: open,
    // write, then commit.
    platform::ReplacingFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(adjustment).toJson()) < 0 || !out.commit()) {
        platform::setError(
            error, QStringLiteral("Couldn't write the adjustment data “%1”: %2").arg(target, out.errorString()));
        return false;
    }
    return true;
}
