// The document's saving: the framed picture rendered and written, the save
// panel's accessory and names, the file on disk kept track of.
#include "app/XSDocument.h"

#include "app/KTSavePanelAccessoryViewController.h"
#include "design/KTExportQuality.h"
#include "design/KTExportSizeSettings.h"
#include "design/KTImageLayer.h"
#include "design/KTPreferenceKeys.h"
#include "design/KTTemplate.h"
#include "design/VLImage.h"
#include "kit/VLLongProcess.h"
#include "kit/VLWAnalytics.h"
#include "platform/Alert.h"
#include "platform/TemporaryFolders.h"
#include "platform/UserDefaults.h"
#include "platform/codec/ExportFormat.h"
#include "platform/codec/ImageEncoder.h"
#include "platform/codec/WrittenInPlace.h"
#include "platform/imaging/ImageProperties.h"
#include "platform/ui/SavePanel.h"
#include "platform/ui/WaitForWork.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QUndoStack>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

using namespace platform;

namespace {
// Window title of the progress panel shown while a save renders.
const char *const kSavingImageTitle = "Saving image";
// Progress line format for the long process; the doubled percent sign writes a literal percent
// sign.
const char *const kSavingProgressFormat = "Progress: %d%%";
} // namespace

// Renders a copy of the design at size and writes it as uti to url on a background worker while
// this thread waits. It returns true only when the file was written; otherwise it fills error, if
// given, and returns false. popUpDelay is passed to the progress panel: 0.5 from the menu path,
// 0.3 from drag-out.
bool XSDocument::renderAndWrite(const QUrl &url, const QString &uti, QSize size, double popUpDelay, Error *error)
{
    // Only local paths can be written: any other URL fails at once with code 1, before anything is
    // rendered.
    if (!url.isLocalFile()) {
        if (error)
            *error = Error{QString::fromLatin1(kKanteloErrorDomain), 1,
                           QStringLiteral("“%1” is not a file on this computer.").arg(url.toString()), {}, {}};
        return false;
    }
    // A side below one pixel, e.g. 0×600, is refused here rather than handed to the encoder.
    if (size.width() < 1 || size.height() < 1) {
        if (error)
            *error = Error{QString::fromLatin1(kKanteloErrorDomain), 1,
                           QStringLiteral("The image “%1” couldn’t be saved because its size is empty.")
                               .arg(url.fileName()),
                           {}, {}};
        return false;
    }

    // The worker draws a copy that shares the decoded photo read-only; the
    // window keeps drawing the document's own design meanwhile.
    std::shared_ptr<KTTemplate> copy = m_docTemplate->copyForRendering();
    copy->setExportMode(true);
    // A save that showed no panel (a plain Save, the command line) chose no
    // quality: the user's preferred one, not the encoder's much lower default.
    if (!copy->exportQuality()) {
        copy->setExportQuality(KTExportQuality::fromDefaults(UserDefaults::standard()));
    }
    // Saved at its own size, a photo smaller than its frames' least widths
    // would come out as frames alone.
    if (size == copy->framedPixelSize()) {
        // A returned least size alone is enough to refuse; the message gives the photo's own size
        // and that least size.
        if (const std::optional<QSize> least = copy->leastPhotoSizeShown()) {
            const auto photo = copy->imageLayer();
            const QSizeF own = copy->sizeOfPreFramedImage();
            // The file named is the photo's when there is an image layer, else the target file's.
            if (error)
                *error = Error{QString::fromLatin1(kKanteloErrorDomain),
                               1,
                               QString::fromUtf8(KTTemplate::kPhotoTooSmallFormat)
                                   .arg(QFileInfo(photo ? photo->imageFileName() : url.toLocalFile()).fileName())
                                   .arg(own.width())
                                   .arg(own.height())
                                   .arg(least->width())
                                   .arg(least->height()),
                               QString::fromUtf8(KTTemplate::kPhotoTooSmallAdvice),
                               {}};
            return false;
        }
    }

    // Shared by shared_ptr between this thread, the worker and the finished block, so it outlives
    // whichever lambda ends last. done is atomic because it is set by the finished block and
    // polled here; written and error are read only after done is seen.
    struct Outcome {
        std::atomic<bool> done{false};
        bool written = false;
        Error error;
    };
    auto outcome = std::make_shared<Outcome>();

    VLLongProcess process;
    // Progress is counted in percent, 0 to 100.
    process.setTotalCount(100);
    process.setWindowTitle(QString::fromLatin1(kSavingImageTitle));
    process.setProgressStringFormat(QString::fromLatin1(kSavingProgressFormat));
    process.setWindowPopUpDelay(popUpDelay);
    process.setProgressRefreshDelay(0.1);
    // Setting done is what ends the wait below.
    process.setProcessFinishedBlock([outcome] { outcome->done = true; });

    const QSizeF pixels(size);
    // The raw pointer relies on the wait below: the process stays on this stack frame until its
    // finish has been seen.
    VLLongProcess *processPtr = &process;
    process.runInBackground([outcome, copy, url, uti, pixels, processPtr] {
        // Each save starts its progress at 0.
        processPtr->setProgressCount(0);
        Error failure;
        const KTTemplate::ProgressBlock progress = [processPtr](KTTemplate *, double percent) {
            // 100 would close the panel before the file is on disk.
            processPtr->setProgressCount(std::clamp<qint64>(qRound64(percent), 0, 99));
        };
        // Nothing asks the render to stop: once begun, the save runs to the end or to a failure.
        const KTTemplate::CancelBlock cancel = [](KTTemplate *) { return false; };
        bool written = false;
        // Formats the encoder can take in bands use the streaming path; every other format renders
        // one whole image first and then encodes it.
        if (platform::ImageEncoder::canWriteBands(uti)) {
            // Rendered a band at a time while earlier bands are encoded: the
            // whole picture is never held.
            written = copy->writeInBandsToURL(url, uti, pixels, progress, cancel, &failure);
        } else if (KTTemplate::DataProvidedImage image = copy->newDataProvidedCGImageOfSize(pixels, progress, cancel,
                                                                                           &failure)) {
            written = copy->writeToURL(url, uti, image, &failure);
        }
        outcome->written = written;
        if (!written)
            outcome->error = failure;
    });
    // What the user types or clicks meanwhile is not carried out afterwards:
    // a Quit typed during a long save would end the program by itself.
    waitForWork([outcome] { return outcome->done.load(); }, 100);
    // The process's finished block is dropped before the process goes out of scope, so it no
    // longer holds the outcome.
    process.setProcessFinishedBlock(nullptr);

    if (outcome->written)
        return true;
    if (error) {
        *error = outcome->error;
        // A failure that left no error or no description gets a generic text naming the file, and
        // an empty domain becomes the app's, so a caller always receives both.
        if (error->isNull() || error->description.isEmpty())
            error->description = QStringLiteral("The image “%1” couldn’t be saved.").arg(url.fileName());
        if (error->domain.isEmpty())
            error->domain = QString::fromLatin1(kKanteloErrorDomain);
    }
    return false;
}


// Made on first use and kept in the member afterwards, so the format, size and quality chosen in
// one panel are still there for writeToURL and for the next panel.
KTSavePanelAccessoryViewController *XSDocument::savePanelAccessoryViewController()
{
    if (!m_savePanelAccessoryViewController) {
        m_savePanelAccessoryViewController = new KTSavePanelAccessoryViewController(this);
        // The represented object is the document itself, stored as a QObject.
        m_savePanelAccessoryViewController->setRepresentedObject(QVariant::fromValue(static_cast<QObject *>(this)));
    }
    return m_savePanelAccessoryViewController;
}

// Maps the saved format preference to that format's first extension; an index that is no saved
// format gives an empty string, and callers then add no extension.
QString XSDocument::exportExtensionFromPreferences()
{
    const qint64 index =
        UserDefaults::standard().integerForKey(QString::fromLatin1(KTPreferenceKeys::kOutputImageFormatKey));
    return ExportFormat::isSavedIndex(index) ? ExportFormat::forSavedIndex(index).extensions.first() : QString();
}

// Builds an export name from the last path component of name: its suffix is stripped, the
// preference text is added (mode 2 appends, mode 1 prepends, any other mode leaves the stem
// alone), and with addExtension the preferred format's extension is added. Example: "/a/IMG_1.JPG"
// in mode 2 with "-framed" gives "IMG_1-framed." plus the preferred extension.
QString XSDocument::createExportFileNameAndAddExtension(const QString &name, bool addExtension)
{
    const QString last = QFileInfo(name).fileName();
    const QString suffix = QFileInfo(last).suffix();
    // Only the last suffix is removed: "a.b.c" keeps "a.b".
    QString stem = suffix.isEmpty() ? last : last.left(last.size() - suffix.size() - 1);
    UserDefaults &defaults = UserDefaults::standard();
    switch (defaults.integerForKey(QString::fromLatin1(KTPreferenceKeys::kExportFilenameModificationKey))) {
    case 2:
        stem += defaults.stringForKey(QString::fromLatin1(KTPreferenceKeys::kExportFilenameAppendTextKey));
        break;
    case 1:
        stem.prepend(defaults.stringForKey(QString::fromLatin1(KTPreferenceKeys::kExportFilenamePrependTextKey)));
        break;
    default:
        break;
    }
    if (addExtension) {
        const QString extension = exportExtensionFromPreferences();
        if (!extension.isEmpty())
            stem += QLatin1Char('.') + extension;
    }
    return stem;
}

// Readies a save panel: remembers it, restricts it to export extensions, attaches the shared
// accessory, loads format, quality, DPI and design into the accessory, then chooses the name and
// folder. It returns false only for a null panel.
bool XSDocument::prepareSavePanel(SavePanel *panel)
{
    if (!panel)
        return false;
    UserDefaults &defaults = UserDefaults::standard();
    // Cleared again by saveDocumentAs once the panel closes, and by writeToURL.
    m_savePanel = panel;
    // All export extensions at first; narrowed to the accessory's format once that format has been
    // set from the preference.
    panel->setAllowedFileTypes(ExportFormat::allExtensions());
    panel->setExtensionHidden(false);
    panel->setCanSelectHiddenExtension(false);

    KTSavePanelAccessoryViewController *accessory = savePanelAccessoryViewController();
    panel->setAccessoryView(accessory->view());
    accessory->setSavePanel(panel);
    // A name typed with another format's extension saves in that format.
    QPointer<KTSavePanelAccessoryViewController> chooser(accessory);
    panel->setUnacceptedExtensionHandler([chooser](const QString &extension) {
        // An extension that belongs to no format is ignored.
        if (const ExportFormat *format = ExportFormat::forExtension(extension); format && chooser)
            chooser->setFileFormatIndex(format->savedIndex);
    });
    accessory->setFileFormatIndex(int(defaults.integerForKey(QString::fromLatin1(KTPreferenceKeys::kOutputImageFormatKey))));
    accessory->setQuality(KTExportQuality::fromDefaults(defaults));
    panel->setAllowedFileTypes(accessory->formatExtensions());
    // Resolution read from the design's export metadata and truncated, so 299.7 is passed as 299.
    const double dpi = m_docTemplate->exportMetadataForKey(QString::fromLatin1(ImageProperty::kDPIWidth)).toDouble();
    accessory->setDpi(std::trunc(dpi)); // 0 (no resolution) becomes 72 there
    accessory->setTheTemplate(m_docTemplate);
    accessory->setPreFramedImageSize(m_docTemplate->sizeOfPreFramedImage());

    // A document that has a file offers that file's name, restyled by the filename preferences.
    if (!fileURL().isEmpty()) {
        const QString name = fileURL().fileName();
        // The typed extension is kept only when it exactly matches one of the chosen format's
        // extensions; otherwise the preferred extension replaces it.
        const QString extension = QFileInfo(name).suffix();
        // Case matters: IMG_1.JPG is offered as IMG_1.jpg.
        if (!extension.isEmpty() && accessory->formatExtensions().contains(extension))
            panel->setNameFieldStringValue(createExportFileNameAndAddExtension(name, false) + QLatin1Char('.') + extension);
        else
            panel->setNameFieldStringValue(createExportFileNameAndAddExtension(name, true));
    } else {
        // An untitled document is named from its display name and opens in the last saved-to
        // folder if that folder still exists, else on the desktop, else wherever the panel starts.
        panel->setNameFieldStringValue(createExportFileNameAndAddExtension(displayName(), true));
        const QUrl last = defaults.objectForKey(QString::fromLatin1(kLastSaveURLKey)).toUrl();
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        if (last.isLocalFile() && QFileInfo(last.toLocalFile()).isDir())
            panel->setDirectory(last.toLocalFile());
        else if (!desktop.isEmpty() && QFileInfo(desktop).isDir())
            panel->setDirectory(desktop);
    }
    // For a document with a local file, the panel starts in that file's folder.
    if (fileURL().isLocalFile())
        panel->setDirectory(QFileInfo(fileURL().toLocalFile()).absolutePath());
    return true;
}

// Writes the document to url, then updates its state. For SaveAs the type is the accessory's
// chosen format, and on success the document adopts url and that type as its own file.
bool XSDocument::saveToURL(const QUrl &url, const QString &type, SaveOperation operation, Error *error)
{
    // Only the folder is stored (the filename is removed), and it is stored before the write, so
    // it is remembered even when the write fails; prepareSavePanel reads it back for untitled
    // documents.
    UserDefaults::standard().setObject(QString::fromLatin1(kLastSaveURLKey), url.adjusted(QUrl::RemoveFilename));
    QString writeType = type;
    if (operation == SaveOperation::SaveAs)
        writeType = savePanelAccessoryViewController()->formatUTI();
    if (!writeToURL(url, writeType, error))
        return false;
    if (operation == SaveOperation::SaveAs) {
        setFileURL(url);
        setFileType(writeType);
    }
    // The recorded modification time and size are what fileChangedOnDisk compares against at the
    // next Save.
    if (url == fileURL())
        noteFileOnDisk();
    // Both the change count and the undo stack are marked clean.
    updateChangeCount(ChangeKind::Cleared);
    if (hasUndoManager())
        undoManager()->setClean();
    return true;
}

bool XSDocument::writeToURL(const QUrl &url, const QString &type, Error *error)
{
    // The remembered panel is forgotten before writing.
    m_savePanel.clear();
    KTSavePanelAccessoryViewController *accessory = savePanelAccessoryViewController();
    QSize size = accessory->exportImageSize();
    // No panel chose a size, or the rule is the original size: the framed
    // size of the photo as the design is now, not as it was at the last
    // panel (frames added since, or another photo imported).
    if (size.isEmpty() || accessory->imageSizePopUpIndex() == KTSavePanelAccessoryViewController::OriginalSize) {
        accessory->setTheTemplate(m_docTemplate);
        accessory->setPreFramedImageSize(m_docTemplate->sizeOfPreFramedImage());
        size = accessory->exportImageSize();
    }
    // The estimate would render the same design a second time meanwhile.
    accessory->cancelDataOperation();
    accessory->waitForDataOperation();
    accessory->releaseDataOperation();

    const bool written = renderAndWrite(url, type, size, 0.5, error);

    QString sizeType;
    // Analytics labels for the size menu's three positions; the event is sent whether or not the
    // write worked.
    switch (accessory->imageSizePopUpIndex()) {
    case 0:
        sizeType = QStringLiteral("From original");
        break;
    case 1:
        sizeType = QStringLiteral("Custom proportional");
        break;
    case 2:
        sizeType = QStringLiteral("Custom");
        break;
    default:
        sizeType = QStringLiteral("BAD VALUE");
        break;
    }
    // The format reported comes from the accessory's index, not from type.
    VLWAnalytics::trackEventProperties(QStringLiteral("Save"),
                                       QVariantMap{{QStringLiteral("Method"), QStringLiteral("Menu")},
                                                   {QStringLiteral("Format"),
                                                    ExportFormat::forSavedIndex(accessory->fileFormatIndex()).name},
                                                   {QStringLiteral("Size Type"), sizeType}});
    VLWAnalytics::trackEventProperties(QStringLiteral("Template"), m_docTemplate->dictionaryForAnalytics());
    return written;
}

// Drag-out write: size comes from the export-size preferences and lastDrawnSize, and a negative
// formatIndex means the preferred format.
bool XSDocument::writeFramedPicture(const QUrl &url, const QSizeF &lastDrawnSize, int formatIndex, Error *error)
{
    UserDefaults &defaults = UserDefaults::standard();
    // Quality is set on the document's own design, so the rendering copy carries it and the
    // no-quality fallback in renderAndWrite does not apply.
    m_docTemplate->setExportQuality(KTExportQuality::fromDefaults(defaults));
    const QSizeF size = m_docTemplate->exportSizeFromPreferencesWithLastDrawnSize(lastDrawnSize, KTExportSizeSettings::fromDefaults(defaults));
    if (formatIndex < 0)
        formatIndex = int(defaults.integerForKey(QString::fromLatin1(KTPreferenceKeys::kOutputImageFormatKey)));
    return saveToURL(url, size, formatIndex, error);
}

// Writes the framed picture into a fresh temporary folder, named after the document's file or
// "Untitled", and returns its URL; on failure the folder is removed and an empty URL is returned.
QUrl XSDocument::writeFramedPictureFile(const QSizeF &lastDrawnSize, int formatIndex, Error *error)
{
    const QString folder = TemporaryFolders::makeFolder(error);
    if (folder.isEmpty())
        return {};
    const QString base = fileURL().isValid() ? fileURL().fileName() : QStringLiteral("Untitled");
    // With an explicit format, that format's first extension is added here; with a negative one,
    // createExportFileNameAndAddExtension adds the preferred extension.
    QString name = createExportFileNameAndAddExtension(base, formatIndex < 0);
    if (formatIndex >= 0)
        name += QLatin1Char('.') + ExportFormat::forSavedIndex(formatIndex).extensions.first();
    const QUrl url = QUrl::fromLocalFile(QDir(folder).filePath(name));
    if (!writeFramedPicture(url, lastDrawnSize, formatIndex, error)) {
        QDir(folder).removeRecursively();
        return {};
    }
    return url;
}

// A size that is not positive on both sides (NaN included) falls back to the photo's pre-framed
// size. Each side is capped at 2e9 so it fits an int, then floored: 1024.8×768.2 becomes 1024×768.
bool XSDocument::saveToURL(const QUrl &url, const QSizeF &size, int formatIndex, Error *error)
{
    QSizeF pixels = size;
    if (!(pixels.width() > 0 && pixels.height() > 0))
        pixels = m_docTemplate->sizeOfPreFramedImage();
    const QSize whole(int(std::floor(std::min(pixels.width(), 2e9))), int(std::floor(std::min(pixels.height(), 2e9))));
    const bool written = renderAndWrite(url, ExportFormat::forSavedIndex(formatIndex).type, whole, 0.3, error);

    QString sizeType;
    // Labels for the export-size preference's modes; any value above 3 is reported as Fixed both.
    switch (UserDefaults::standard().integerForKey(QString::fromLatin1(KTTemplate::kExportSizeModificationKey))) {
    case 0:
        sizeType = QStringLiteral("From original");
        break;
    case 1:
        sizeType = QStringLiteral("From viewed");
        break;
    case 2:
        sizeType = QStringLiteral("Fixed height");
        break;
    case 3:
        sizeType = QStringLiteral("Fixed width");
        break;
    default:
        sizeType = QStringLiteral("Fixed both");
        break;
    }
    VLWAnalytics::trackEventProperties(QStringLiteral("Save"),
                                       QVariantMap{{QStringLiteral("Method"), QStringLiteral("Drag-out")},
                                                   {QStringLiteral("Format"), ExportFormat::forSavedIndex(formatIndex).name},
                                                   {QStringLiteral("Size Type"), sizeType}});
    VLWAnalytics::trackEventProperties(QStringLiteral("Template"), m_docTemplate->dictionaryForAnalytics());
    return written;
}

// Plain Save over the document's file, asking first when that could cost something. It returns
// false with a null error when the user cancels, so the menu entry shows nothing.
bool XSDocument::saveDocument(Error *error)
{
    // Without a file, or with a photo type the encoders cannot write back,
    // the user chooses where and how to save.
    if (fileURL().isEmpty() || !writableTypes().contains(fileType()))
        return saveDocumentAs(error);
    // Computed once, so both checks below see the same answer.
    const bool changed = fileChangedOnDisk();
    // True while the file to be written is the photo the design was made from; cleared after a
    // successful save, so later saves stop asking.
    const bool overPhoto = !m_originalPhotoURL.isEmpty() && m_originalPhotoURL == fileURL();
    // The framed picture is written alone: a photo whose file holds more
    // (pages, layers, a video...) is kept, and the framed picture goes elsewhere.
    if (const QString path = fileURL().toLocalFile(); overPhoto || changed) {
        // A non-empty loss stops the plain save: only Save As or Cancel is offered.
        if (const WrittenInPlace::Loss loss =
                WrittenInPlace::loss(path, fileType(), ImageDecoder::readHeader(path), false)) {
            AlertRequest request;
            request.messageText = QString::fromUtf8(kNotReplacedQuestion).arg(fileURL().fileName());
            // The loss text gets its first letter upper-cased and is followed by a period before
            // the fixed text.
            request.informativeText = loss.what.left(1).toUpper() + loss.what.mid(1) + QStringLiteral(". ")
                                      + QString::fromUtf8(kNotReplacedText);
            request.buttons = {QString::fromUtf8(kReplaceOriginalSaveAs), QString::fromUtf8(kReplaceOriginalCancel)};
            // Button 0 is Save As; any other result is treated as Cancel.
            if (runAlert(request) == 0)
                return saveDocumentAs(error);
            if (error)
                *error = Error{}; // cancelled: nothing to report
            return false;
        }
    }
    // Reached only when nothing would be lost in place; when both conditions hold, the
    // changed-on-disk wording wins.
    if (changed || overPhoto) {
        AlertRequest request;
        request.messageText = changed ? QString::fromUtf8(kChangedOnDiskQuestion).arg(fileURL().fileName())
                                      : QString::fromUtf8(kReplaceOriginalQuestion);
        request.informativeText = changed ? QString::fromUtf8(kChangedOnDiskText)
                                          : QString::fromUtf8(kReplaceOriginalText).arg(fileURL().fileName());
        request.buttons = {QString::fromUtf8(kReplaceOriginalSaveAs), QString::fromUtf8(kReplaceOriginalReplace),
                           QString::fromUtf8(kReplaceOriginalCancel)};
        // 0 is Save As, 1 is Replace and goes on to write, and any other result cancels.
        switch (runAlert(request)) {
        case 0:
            return saveDocumentAs(error);
        case 1:
            break;
        default:
            if (error)
                *error = Error{}; // cancelled: nothing to report
            return false;
        }
    }
    if (!saveToURL(fileURL(), fileType(), SaveOperation::Save, error))
        return false;
    m_originalPhotoURL.clear();
    return true;
}

// Records the file's modification time and size; a missing file records an invalid pair, which
// fileChangedOnDisk treats as nothing known.
void XSDocument::noteFileOnDisk()
{
    const QFileInfo file(fileURL().toLocalFile());
    m_fileOnDisk = file.exists() ? qMakePair(file.lastModified(), file.size()) : QPair<QDateTime, qint64>();
}

// True only for a local file that was stamped, still exists and now differs in time or size; a
// document never stamped reports no change.
bool XSDocument::fileChangedOnDisk() const
{
    // A file gone since is only written anew: nothing of it is lost.
    const QFileInfo file(fileURL().toLocalFile());
    return fileURL().isLocalFile() && m_fileOnDisk.first.isValid() && file.exists()
           && qMakePair(file.lastModified(), file.size()) != m_fileOnDisk;
}

// Shows the panel modally for the document's window. An empty URL means cancelled and leaves a
// null error; otherwise the type passed is replaced inside saveToURL by the accessory's format.
bool XSDocument::saveDocumentAs(Error *error)
{
    SavePanel panel;
    prepareSavePanel(&panel);
    const QUrl url = panel.runModal(windowForSheet());
    m_savePanel.clear();
    if (url.isEmpty()) {
        if (error)
            *error = Error{}; // cancelled: nothing to report
        return false;
    }
    return saveToURL(url, fileType(), SaveOperation::SaveAs, error);
}

// Errors are presented, but a cancel, which leaves a null error, shows nothing.
void XSDocument::saveDocumentFromMenu()
{
    Error error;
    if (!saveDocument(&error) && !error.isNull())
        presentError(error);
}

void XSDocument::saveDocumentAsFromMenu()
{
    Error error;
    if (!saveDocumentAs(&error) && !error.isNull())
        presentError(error);
}
