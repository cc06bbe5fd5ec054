/*
 * The document of one photo inside one design: it decodes the opened file, puts the photo into the
 * design's image layer, mirrors the design's layers in the window's layers palette and counts the
 * design's changes as edits. readFromURL keeps the decoded image with its path, and importImage,
 * called once the window has loaded, takes it from there when the path matches, so the photo is
 * decoded once. replaceTemplateWith snapshots the design before and after takeDesignFrom and
 * records both as one undo step that restores the same layer objects. The file also holds
 * printing, the template package commands and the -template argument, which waits for the
 * first-run import of the built-in designs.
 */
#include "app/XSDocument.h"

#include "app/KTStartupState.h"
#include "design/TemplatesStore.h"
#include "design/Variation.h"
#include "design/ui/KTReportView.h"
#include "design/ui/KTTemplateSaving.h"
#include "platform/ui/FilePanels.h"
#include "platform/ui/MessageBoxPresenter.h"
#include "kit/VLProcessArguments.h"
#include "platform/Alert.h"
#include "platform/Log.h"
#include "platform/ui/Application.h"
#include "app/XSDocumentWindowController.h"
#include "app/KTLayersPaletteInterface.h"
#include "design/KTFrameLayer.h"
#include "design/KTImageLayer.h"
#include "design/KTLayerKinds.h"
#include "design/KTTemplate.h"
#include "kit/VLWAnalytics.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/TimingLog.h"
#include "platform/TypeTable.h"
#include "design/VLImage.h"
#include "platform/codec/ExportFormat.h"
#include "platform/imaging/ImageProperties.h"
#include "stores/LibraryStore.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPageLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPointer>
#include <QUndoCommand>
#include <QUndoStack>

#include <algorithm>
#include <cmath>
#include <optional>

using namespace platform;

// The design exists from construction on, so the rest of the file uses m_docTemplate without a
// null check.
XSDocument::XSDocument(QObject *parent)
    : Document(parent)
    , m_docTemplate(std::make_shared<KTTemplate>())
{
}

XSDocument::~XSDocument()
{
    // Removes each observer observeTemplate added, so the center keeps no handler for this
    // document once it is gone.
    for (NotificationCenter::ObserverId id : std::as_const(m_observers))
        NotificationCenter::defaultCenter().removeObserver(id);
}

void XSDocument::makeWindowControllers()
{
    addWindowController(XSDocumentWindowController::defaultController());
}

KTLayersPaletteInterface *XSDocument::palette() const
{
    // Null until a window controller of the right kind has loaded, or when the controller does not
    // implement the palette interface; every caller checks.
    return dynamic_cast<KTLayersPaletteInterface *>(m_layersPaletteController.data());
}

void XSDocument::windowControllerDidLoadNib(platform::WindowController *windowController)
{
    // Another kind of window controller leaves the palette controller as it was.
    auto *controller = qobject_cast<XSDocumentWindowController *>(windowController);
    if (controller)
        m_layersPaletteController = controller->layersPaletteController();
    // The strip is emptied first so the import below fills a cleared palette.
    if (KTLayersPaletteInterface *layers = palette())
        layers->buildEmptyPalette();
    // A document opened on a file imports that file, and importImage finds the image readFromURL
    // already decoded for the same path.
    if (!fileURL().isEmpty()) {
        importImage(fileURL());
    } else {
        const QString startup = Bundle::pathForResource(QString::fromLatin1(kStartupImageName),
                                                        QString::fromLatin1(kStartupImageExtension));
        if (!startup.isEmpty())
            importImage(QUrl::fromLocalFile(startup));
        // These two steps come after the import because importImage sets the file URL to the
        // start-up picture and clears the default flag; without them the document would be titled
        // after the built-in picture.
        m_isDefaultImage = true;
        setFileURL(QUrl());
    }
    // Observing starts only after the import, so the design notifications the import sends do not
    // count as edits.
    setHasUndoManager(true);
    observeTemplate();
}

void XSDocument::observeTemplate()
{
    // A second nib load must not add a second pair of observers, which would count each change
    // twice.
    if (m_observing)
        return;
    m_observing = true;
    // The handler holds a QPointer, so a notification delivered after the document is deleted does
    // nothing.
    QPointer<XSDocument> self(this);
    auto handler = [self](const Notification &notification) {
        if (self)
            self->markAsDirty(notification);
    };
    NotificationCenter &center = NotificationCenter::defaultCenter();
    // Only notifications sent by this document's own design object are observed; takeDesignFrom
    // fills that same object, so the observers stay valid across Apply Design.
    m_observers << center.addObserver(QString::fromLatin1(KTTemplate::kLayerChangedNotification), m_docTemplate.get(),
                                      handler, this);
    m_observers << center.addObserver(QString::fromLatin1(KTTemplate::kModelChangedNotification), m_docTemplate.get(),
                                      handler, this);
}

bool XSDocument::readFromURL(const QUrl &url, const QString &, Error *error)
{
    TimingLog::mark("open");
    // The decoder reads the header first and refuses a picture this machine
    // can't hold before decoding it; what it decodes is kept for the import,
    // so the photo is decoded once.
    const QString path = url.toLocalFile();
    Error reason;
    m_openedImage = VLImage::initWithContentsOfFile(path, true, &reason);
    // A PDF becomes a photo through pageAsPhoto; when that fails the image is null and the read
    // fails with its reason.
    if (m_openedImage && m_openedImage->isPDF())
        m_openedImage = m_openedImage->pageAsPhoto(&reason);
    // The path is kept only on success, so importImage never matches a path whose decode failed.
    m_openedPath = m_openedImage ? path : QString();
    if (m_openedImage)
        return true;
    // The error has code 1, the path under NSFilePath and, when the decoder gave one, its reason.
    if (error) {
        *error = Error{QString::fromLatin1(kKanteloErrorDomain), 1, QString::fromLatin1(kImageCouldNotBeOpened), {}, {}};
        error->userInfo.insert(QStringLiteral("NSFilePath"), path);
        if (!reason.description.isEmpty())
            error->userInfo.insert(QStringLiteral("NSLocalizedFailureReason"), reason.description);
        error->recoverySuggestion = tr("Choose another photo, or save this one again from the program that made it.");
    }
    return false;
}

bool XSDocument::importImage(const QUrl &url)
{
    std::shared_ptr<VLImage> decoded;
    // Whether or not the URL matches, the held image and path are cleared, so a decode never
    // outlives one import.
    if (m_openedImage && url.toLocalFile() == m_openedPath)
        decoded = std::move(m_openedImage);
    m_openedImage.reset();
    m_openedPath.clear();
    // A photo no open read first (Replace Photo, a drop) is read here, so
    // one that can't be says which and why instead of nothing happening.
    if (!decoded && url.isLocalFile()) {
        Error error;
        // readFromURL fills m_openedImage again; it is taken and cleared at once so nothing stays
        // held.
        const bool read = readFromURL(url, QString(), &error);
        decoded = std::move(m_openedImage);
        m_openedImage.reset();
        m_openedPath.clear();
        if (!read) {
            presentError(error);
            return false;
        }
    }
    // A new photo in an edited design keeps the design's edits unsaved.
    const bool wasEdited = isDocumentEdited();
    const bool imported = m_docTemplate->importImage(url, std::move(decoded));
    TimingLog::mark("decoded");
    if (imported) {
        // The built-in start-up picture is not counted as a loaded image.
        if (url.fileName() != QLatin1String(kStartupImageFileName))
            VLWAnalytics::trackEventProperties(QStringLiteral("Usage"),
                                               QVariantMap{{QStringLiteral("Action"), QStringLiteral("Loaded image")}});
        if (KTLayersPaletteInterface *layers = palette())
            layers->setImageLayer(m_docTemplate->imageLayer());
        m_isDefaultImage = false;
        m_originalPhotoURL = url;
        setFileURL(url);
        setFileType(TypeTable::typeForFile(url.toLocalFile()));
        // Records the file's time and size, which fileChangedOnDisk later compares against.
        noteFileOnDisk();
        // Example: a fresh document with an untouched design ends clean; one whose design was
        // edited keeps its change count and stays dirty.
        if (!wasEdited)
            updateChangeCount(ChangeKind::Cleared);
        emit imageImported();
    }

    // Files handed over by the extensions: the share extension's copy is
    // never saved over; the photo-editing one's copy is saved back in place.
    const QString path = url.toLocalFile();
    const QString bundle = Bundle::identifier();
    // The share extension's copy loses its file URL on a later pass of the event loop, after the
    // current open has finished with the URL.
    if (path.contains(bundle + QStringLiteral(".Passlet"))) {
        VLWAnalytics::trackEventProperties(QStringLiteral("Extensions"), QVariantMap{{QStringLiteral("Type"), QStringLiteral("Share")}});
        QPointer<XSDocument> self(this);
        QMetaObject::invokeMethod(this, [self] {
            if (self)
                self->setFileURL(QUrl());
        }, Qt::QueuedConnection);
    } else if (path.contains(bundle + QStringLiteral(".Retouchlet"))) {
        m_originalPhotoURL.clear(); // the hand-off copy is meant to be saved back
        VLWAnalytics::trackEventProperties(QStringLiteral("Extensions"), QVariantMap{{QStringLiteral("Type"), QStringLiteral("Photos")}});
    }
    // The extension checks above run whether or not the import succeeded; only the result of the
    // design's import is returned.
    return imported;
}

void XSDocument::markAsDirty(const Notification &notification)
{
    // A notification with user info only asks for a redraw.
    if (!notification.userInfo.has_value())
        updateChangeCount(ChangeKind::Done);
}

namespace {

// A design as the document held it: its settings, its photo's crop and its
// other layers, the layer objects themselves. The steps recorded after an
// Apply Design name those objects, so Undo and Redo bring back the very
// layers, not copies read back from an archive.
struct KTHeldDesign {
    QString name;
    bool drawShadows = true;
    double shadowAngle = 0;
    double shadowOffset = 0;
    bool exportExternalShadow = false;
    double cropBottom = 0, cropLeft = 0, cropRight = 0, cropTop = 0;
    bool photoHidden = false;
    // Held by pointer, so restoring puts these same layer objects back.
    KTTemplate::LayerList layers; // outermost first, the photo left out

    static KTHeldDesign of(const KTTemplate &design)
    {
        KTHeldDesign held;
        held.name = design.name();
        held.drawShadows = design.drawShadows();
        held.shadowAngle = design.shadowAngle();
        held.shadowOffset = design.shadowOffset();
        held.exportExternalShadow = design.exportExternalShadow();
        const auto photo = design.imageLayer();
        // Only the photo's crop and hidden state are held; with no image layer they stay zero and
        // shown.
        if (photo) {
            held.cropBottom = photo->cropBottom();
            held.cropLeft = photo->cropLeft();
            held.cropRight = photo->cropRight();
            held.cropTop = photo->cropTop();
            held.photoHidden = photo->hidden();
        }
        for (const KTTemplate::LayerPtr &layer : design.layers()) {
            // The photo is recognised by comparing pointers with imageLayer, so it is left out
            // whatever its place in the list.
            if (layer != photo)
                held.layers.append(layer);
        }
        return held;
    }

    // A design for replaceDesignWith to take these layers from.
    std::shared_ptr<KTTemplate> design() const
    {
        auto design = std::make_shared<KTTemplate>();
        design->setUsedForIconGeneration(true); // a carrier: the recent frames stay as they are
        design->setName(name);
        design->setDrawShadows(drawShadows);
        design->setShadowAngle(shadowAngle);
        design->setShadowOffset(shadowOffset);
        design->setExportExternalShadow(exportExternalShadow);
        // Appending each at the end keeps the outermost-first order of the held list.
        for (const KTTemplate::LayerPtr &layer : layers)
            design->insertLayer(layer, design->layers().size());
        // A fresh image layer goes innermost, after the held layers, carrying only the crop and
        // hidden state.
        auto photo = std::make_shared<KTImageLayer>();
        photo->setCropBottom(cropBottom);
        photo->setCropLeft(cropLeft);
        photo->setCropRight(cropRight);
        photo->setCropTop(cropTop);
        photo->setHidden(photoHidden);
        design->insertLayer(photo, design->layers().size());
        return design;
    }
};

} // namespace

// Applying a design takes the place of the one the user made: Undo brings
// that back, Redo applies the design again.
class KTApplyDesignCommand : public QUndoCommand
{
public:
    KTApplyDesignCommand(XSDocument *document, KTHeldDesign before, KTHeldDesign after)
        : QUndoCommand(QObject::tr("Apply Design"))
        , m_document(document)
        , m_before(std::move(before))
        , m_after(std::move(after))
    {
    }
    // Undo restores the design the user had before applying.
    void undo() override { restore(m_before); }
    void redo() override
    {
        // QUndoStack::push calls redo at once; takeDesignFrom has already made the change then, so
        // that first call is skipped.
        if (m_first) { // the design has just been applied
            m_first = false;
            return;
        }
        restore(m_after);
    }

private:
    void restore(const KTHeldDesign &held)
    {
        // A deleted document leaves Undo and Redo doing nothing.
        if (m_document)
            m_document->takeDesignFrom(held.design());
    }

    QPointer<XSDocument> m_document;
    KTHeldDesign m_before;
    KTHeldDesign m_after;
    bool m_first = true;
};

void XSDocument::replaceTemplateWith(const std::shared_ptr<KTTemplate> &other)
{
    // A null design, or one arriving while the current design is drawing, is ignored with no undo
    // step.
    if (!other || m_docTemplate->isDrawing())
        return;
    std::optional<KTHeldDesign> before;
    // Before the window has loaded there is no undo manager, so no step is recorded and no
    // snapshot taken.
    if (hasUndoManager())
        before = KTHeldDesign::of(*m_docTemplate);
    takeDesignFrom(other);
    if (before)
        undoManager()->push(new KTApplyDesignCommand(this, std::move(*before), KTHeldDesign::of(*m_docTemplate)));
}

void XSDocument::takeDesignFrom(const std::shared_ptr<KTTemplate> &other)
{
    // The palette is rebuilt after the design changes so it lists the new layers.
    m_docTemplate->replaceDesignWith(other);
    KTLayersPaletteInterface *layers = palette();
    if (!layers)
        return;
    layers->buildEmptyPalette();
    m_docTemplate->doFromInnerLayer([layers](const std::shared_ptr<KTLayer> &layer) {
        const KTLayerKind *kind = KTLayerKinds::of(layer.get());
        // Layers of no known kind are left out of the palette.
        if (!kind)
            return true;
        switch (kind->role) {
        case KTLayerKind::Role::Photo:
            layers->setImageLayer(layer);
            break;
        case KTLayerKind::Role::Frame:
            layers->addFrameLayer(layer);
            break;
        case KTLayerKind::Role::Overlay:
            layers->addOverlayLayer(layer);
            break;
        }
        return true;
    });
    // The photo layer ends up selected after every rebuild.
    layers->selectLayer(m_docTemplate->imageLayer().get());
}

QStringList XSDocument::writableTypes() const
{
    QStringList types;
    // One writable type per export format, in the order ExportFormat::all gives them.
    for (const ExportFormat &format : ExportFormat::all())
        types << format.type;
    return types;
}

QImage XSDocument::printImage() const
{
    const QSizeF size = m_docTemplate->sizeFromOriginalWithOuterShadow(true);
    // The negated test also rejects NaN; a side under 1 pixel gives a null image and nothing is
    // printed.
    if (!(size.width() >= 1 && size.height() >= 1))
        return QImage();
    return m_docTemplate->imageWithSize(size);
}

void XSDocument::printOnPrinter(QPrinter &printer) const
{
    const QImage image = printImage();
    if (image.isNull())
        return;
    // Fitted to the page both ways, keeping the picture's proportions.
    printer.setFullPage(true);
    // Full page with zero margins lets the painter's viewport span the whole sheet.
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    QPainter painter(&printer);
    // A painter that could not begin on the printer leaves the job without drawing.
    if (!painter.isActive())
        return;
    const QRect page = painter.viewport();
    // Example: a 3000 by 2000 picture on a 4800 by 6400 page scales to 4800 by 3200 and is placed
    // 1600 down, centred.
    const QSize fitted = image.size().scaled(page.size(), Qt::KeepAspectRatio);
    const QRect target(page.x() + (page.width() - fitted.width()) / 2, page.y() + (page.height() - fitted.height()) / 2,
                       fitted.width(), fitted.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
}

void XSDocument::printDocument()
{
    VLWAnalytics::trackEventProperties(QStringLiteral("Usage"),
                                       QVariantMap{{QStringLiteral("Action"), QStringLiteral("Print")}});
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, windowForSheet());
    dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize);
    // A cancelled dialog prints nothing and returns quietly.
    if (dialog.exec() != QDialog::Accepted)
        return;
    printOnPrinter(printer);
}

// --- the design's own commands ---

void XSDocument::generateDesignReport()
{
    KTReportView::createDesignReport(m_docTemplate);
}

void XSDocument::saveTemplate()
{
    KTTemplateSaving::saveToDiskWithWindow(*m_docTemplate, windowForSheet(), {}, true);
}

namespace {
platform::OpenPanelRequest templatePanelRequest(QWidget *parent, bool several)
{
    platform::OpenPanelRequest request;
    // The dialog picks folders: the title says which.
    request.title = several ? QObject::tr("Choose Design Folders (.KTTemplate)")
                            : QObject::tr("Choose a Design Folder (.KTTemplate)");
    request.allowedTypes = {QString::fromLatin1(platform::TypeTable::kTemplate)};
    request.allowsMultipleSelection = several;
    // Packages can be chosen, so a .KTTemplate folder is picked as one item rather than opened.
    request.choosesPackages = true;
    request.parent = parent;
    return request;
}
} // namespace

void XSDocument::replaceTemplateFromFile()
{
    // Single selection; only the first chosen URL is used.
    const QList<QUrl> chosen = platform::runOpenPanel(templatePanelRequest(windowForSheet(), false));
    if (chosen.isEmpty())
        return;
    const std::optional<platform::FileWrapper> wrapper = KTTemplate::fileWrapperForURL(chosen.constFirst());
    // An unreadable package or design changes nothing and shows no message.
    if (!wrapper)
        return;
    if (std::shared_ptr<KTTemplate> design =
            KTTemplate::templateFromFileWrapper(*wrapper, LibraryStore::sharedContext()))
        replaceTemplateWith(design);
}

void XSDocument::importTemplate(platform::ManagedObjectContext *context)
{
    if (!context)
        return;
    const QList<QUrl> chosen = platform::runOpenPanel(templatePanelRequest(windowForSheet(), true));
    if (chosen.isEmpty())
        return;
    // Written at once: imported designs survive a crash before quitting.
    QStringList guids;
    // The context is saved only when at least one design was imported; a failed save is logged,
    // not shown.
    if (KTTemplate::importTemplatesFromURLs(chosen, context, LibraryStore::sharedContext(), &guids) > 0
        && !context->save())
        platform::logLine(QStringLiteral("Warning: the imported templates could not be saved yet"));
    // Each of this document's windows lists the imported designs, and only when some guids came
    // back.
    for (platform::WindowController *controller : windowControllers()) {
        auto *window = qobject_cast<XSDocumentWindowController *>(controller);
        if (window && window->mainLayoutViewController() && !guids.isEmpty())
            window->mainLayoutViewController()->showSavedDesigns(guids);
    }
}

// --- command-line run ---

namespace {

platform::ManagedObjectContext *savedDesignsContext()
{
    // The start-up state's context comes first; without it, the shared store's, or null when
    // neither exists.
    if (KTStartupState *state = KTStartupState::current())
        return state->templatesManagedObjectContext();
    TemplatesStore *store = TemplatesStore::shared();
    return store ? store->templatesManagedObjectContext() : nullptr;
}

} // namespace

void XSDocument::applyDesignNamed(const QString &name)
{
    // On a later pass, as the window's own: a first-run import of the
    // built-in designs queued before it has begun by then, and is waited for.
    QPointer<XSDocument> self(this);
    runAfterDelay(0, [self, name] {
        if (!self)
            return;
        // The options hold only the template key, so processArguments sees just this name.
        VLProcessArguments options(QStringList{});
        options.setArguments({{QString::fromLatin1(VLProcessArguments::kTemplateKey), name}});
        self->processArguments(options);
    }, this);
}

void XSDocument::processArguments(const VLProcessArguments &options)
{
    // Arguments without a template key leave the document as it is.
    if (!options.contains(QString::fromLatin1(VLProcessArguments::kTemplateKey)))
        return;
    const QString name = options.value(QString::fromLatin1(VLProcessArguments::kTemplateKey));

    // At the first start the built-in designs arrive after the frame
    // library; the design is looked up once they are in.
    KTStartupState *state = KTStartupState::current();
    if (state && state->isImportingInitialFrames()) {
        QPointer<XSDocument> self(this);
        // The callback runs processArguments again, which checks once more that the import has
        // ended before looking the design up.
        state->whenInitialFramesImportEnds(this, [self, options] {
            if (self)
                self->processArguments(options);
        });
        return;
    }

    // Looked up among the saved designs; a missing name ends in an alert, an unreadable design
    // only in a log line.
    Variation *variation = Variation::variationWithName(name, savedDesignsContext());
    if (!variation) {
        AlertRequest request;
        request.messageText = QString::fromLatin1(kTemplateNotFound);
        request.informativeText = QString::fromLatin1(kTemplateNamedNotFound).arg(name);
        request.buttons = {QStringLiteral("OK")};
        const AlertWindowScope over(windowForSheet()); // the photo it was named for
        runAlert(request);
        return;
    }
    const std::shared_ptr<KTTemplate> design =
        KTTemplate::templateFromVariation(variation, LibraryStore::sharedContext());
    if (!design) {
        logLine(QStringLiteral("ERROR: %1").arg(QString::fromLatin1(kTemplateNamedUnreadable).arg(name)));
        return;
    }
    // Going through replaceTemplateWith makes the applied design one undoable step.
    replaceTemplateWith(design);
}

// --- end of command-line run ---
