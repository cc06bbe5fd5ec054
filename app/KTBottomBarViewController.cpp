/*
 * Builds and drives the bottom bar of a design window: plus and minus buttons, an action menu
 * copied from the library panel, a zoom slider, the picture's pixel size and proportions, an
 * aspect-ratio menu with a lock, a share menu, a warnings button, and two background colour wells
 * with a blend slider. loadView creates the widgets and then applies the saved presentation
 * settings. setViewState and setTemplate connect the models the bar reads and writes.
 * Notifications from the template, the panel manager and the warnings controller keep the readouts
 * current. Enable flags and colours live in fields, so setters may run before the widgets exist.
 */
#include "app/KTBottomBarViewController.h"

#include "app/KTAlertsViewController.h"
#include "app/KTDesignCanvasInterface.h"
#include "app/KTDesignDocumentInterface.h"
#include "app/KTLibraryPanelInterface.h"
#include "design/KTPreferenceKeys.h"
#include "app/KTPresentationSettings.h"
#include "design/KTTemplate.h"
#include "kit/VLValueAdditions.h"
#include "kit/ui/VLColorWell.h"
#include "platform/Dispatch.h"
#include "platform/ThreadPools.h"
#include "platform/TypeTable.h"
#include "platform/UserDefaults.h"
#include "platform/codec/ExportFormat.h"
#include "platform/ui/Document.h"
#include "platform/ui/FilePanels.h"
#include "platform/ui/OpenWithDesktop.h"
#include "platform/ui/WindowController.h"
#include "platform/ui/WindowPlacement.h"
#include "app/KTViewState.h"
#include "platform/Assert.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QWidget>

#include <algorithm>
#include <cmath>

using platform::Color;

KTBottomBarViewController::KTBottomBarViewController(const QString &nibName,
                                                     platform::WindowController *windowController, QObject *parent)
    : XSViewController(nibName, windowController, parent)
{
    // Until the user's set is loaded, the factory one.
    const KTPresentationSettings factory = KTPresentationSettings::defaultSettings();
    // The factory colours replace the field values only when present. The factory slider position
    // replaces the field value only when it is above 0.
    if (factory.leftColor())
        m_leftColor = *factory.leftColor();
    if (factory.rightColor())
        m_rightColor = *factory.rightColor();
    if (factory.colorSliderPosition() > 0)
        m_colorSliderPosition = factory.colorSliderPosition();
}

KTBottomBarViewController::~KTBottomBarViewController()
{
    // Observers are removed by id, and a warnings popup that is still open is deleted; the
    // QPointer is null if it has already closed.
    if (m_alertsObserver)
        platform::NotificationCenter::defaultCenter().removeObserver(m_alertsObserver);
    if (m_panelObserver)
        platform::NotificationCenter::defaultCenter().removeObserver(m_panelObserver);
    for (platform::NotificationCenter::ObserverId id : std::as_const(m_designObservers))
        platform::NotificationCenter::defaultCenter().removeObserver(id);
    delete m_alertsPopup.data();
}

namespace {

// The warnings list shown above its button; it lends the list's one view
// and hands it back when it closes.
class AlertsPopup : public QFrame
{
public:
    // As a Qt::Popup the frame closes when the user clicks outside it. The warnings view is
    // reparented into it.
    AlertsPopup(QWidget *parent, QWidget *content)
        : QFrame(parent, Qt::Popup)
        , m_content(content)
    {
        setObjectName(QStringLiteral("alertsPopup"));
        setFrameShape(QFrame::StyledPanel);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        content->show();
    }

protected:
    // However the popup hides, its content is detached so it does not die with the frame. The
    // frame then deletes itself, which nulls m_alertsPopup and lets the button open a new one.
    void hideEvent(QHideEvent *event) override
    {
        QFrame::hideEvent(event);
        if (m_content) {
            m_content->hide();
            m_content->setParent(nullptr);
        }
        deleteLater();
    }

private:
    QPointer<QWidget> m_content;
};

} // namespace

void KTBottomBarViewController::showAlertsButton(const platform::Notification &notification)
{
    // Nothing happens before the view is loaded, or when the notification carries no userInfo.
    if (!m_alertsButton || !notification.userInfo)
        return;
    const bool show = notification.userInfo->value(QString::fromLatin1(KTAlertsViewController::kShowKey)).toBool();
    KTAlertsViewController *alerts = KTAlertsViewController::shared();
    // The count is 0 when no shared controller exists. For example, 3 new warnings give the text
    // "⚠ 3", and 0 gives a bare "⚠". The tooltip uses the count for plural forms.
    const qint64 count = alerts ? alerts->newAlerts() : 0;
    m_alertsButton->setText(count > 0 ? QStringLiteral("⚠ %1").arg(count) : QStringLiteral("⚠"));
    m_alertsButton->setToolTip(
        KTAlertsViewController::tr(KTAlertsViewController::kNewAlertsFormat, nullptr, int(count)));
    m_alertsButton->setVisible(show);
}

void KTBottomBarViewController::alertsButtonPressed()
{
    KTAlertsViewController *alerts = KTAlertsViewController::shared();
    // Only one popup is open at a time; a press while one is shown does nothing.
    if (!alerts || !m_alertsButton || m_alertsPopup)
        return;
    auto *popup = new AlertsPopup(m_alertsButton->window(), alerts->view());
    m_alertsPopup = popup;
    popup->adjustSize();
    // Above the button, its left edge on the button's, kept on the screen.
    popup->move(m_alertsButton->mapToGlobal(QPoint(0, 0)) - QPoint(0, popup->height() + 4));
    platform::keepOnParentScreen(popup);
    popup->show();
}

QWidget *KTBottomBarViewController::loadView()
{
    auto *view = new QWidget;
    view->setObjectName(nibName());
    // The bar is a fixed 36 pixels high and filled with a dark grey.
    view->setFixedHeight(36);
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, QColor(46, 46, 48));
    view->setPalette(palette);
    auto *layout = new QHBoxLayout(view);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(4);

    m_plusButton = new QPushButton(QStringLiteral("+"), view);
    m_plusButton->setObjectName(QStringLiteral("plusButton"));
    m_minusButton = new QPushButton(QStringLiteral("−"), view);
    m_minusButton->setObjectName(QStringLiteral("minusButton"));
    for (QPushButton *button : {m_plusButton.data(), m_minusButton.data()}) {
        button->setFixedSize(28, 24);
        button->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(button);
    }
    m_plusButton->setToolTip(tr("Add the current design to the open list"));
    m_minusButton->setToolTip(tr("Remove the selected items from the open list"));
    // Enable states come from the cached flags, because setPlusButtonEnabled and
    // setMinusButtonEnabled may run before the buttons exist.
    m_plusButton->setEnabled(m_plusButtonEnabled);
    m_minusButton->setEnabled(m_minusButtonEnabled);
    connect(m_plusButton, &QPushButton::clicked, this, &KTBottomBarViewController::plusButtonPressed);
    connect(m_minusButton, &QPushButton::clicked, this, &KTBottomBarViewController::minusButtonPressed);

    m_actionButton = new QToolButton(view);
    m_actionButton->setObjectName(QStringLiteral("actionButton"));
    m_actionButton->setFocusPolicy(Qt::NoFocus);
    m_actionButton->setPopupMode(QToolButton::InstantPopup);
    m_actionButton->setFixedHeight(24);
    m_actionMenu = new QMenu(m_actionButton);
    m_actionMenu->setObjectName(QStringLiteral("actionMenu"));
    // Item 0 stands for the button itself and never shows in the menu.
    QAction *face = m_actionMenu->addAction(QStringLiteral("⚙"));
    face->setObjectName(QStringLiteral("actionMenuTitle"));
    face->setToolTip(tr("Actions for the selected item"));
    face->setVisible(false);
    // The button shows the hidden item's text and tooltip.
    m_actionButton->setText(face->text());
    m_actionButton->setToolTip(face->toolTip());
    m_actionButton->setMenu(m_actionMenu);
    // The menu is rebuilt from the library panel each time it is about to open.
    connect(m_actionMenu, &QMenu::aboutToShow, this, &KTBottomBarViewController::menuNeedsUpdate);
    layout->addWidget(m_actionButton);

    layout->addSpacing(12);
    m_zoomSlider = new QSlider(Qt::Horizontal, view);
    m_zoomSlider->setObjectName(QStringLiteral("zoomSlider"));
    // The slider works in percent, rounding zoom × 100. For example, a zoom of 1.5 is slider value
    // 150.
    m_zoomSlider->setRange(int(std::lround(KTViewState::kMinimumZoom * 100)), int(std::lround(KTViewState::kMaximumZoom * 100)));
    m_zoomSlider->setFixedWidth(120);
    m_zoomSlider->setFocusPolicy(Qt::NoFocus);
    m_zoomSlider->setToolTip(tr("Zoom"));
    m_zoomSlider->setValue(int(std::lround((m_viewState ? m_viewState->zoom() : KTViewState::kInitialZoom) * 100)));
    connect(m_zoomSlider, &QSlider::valueChanged, this, [this](int value) {
        // Slider moves write value ÷ 100 back as the zoom, and only when a view state is set.
        if (m_viewState)
            m_viewState->setZoom(value / 100.0);
    });
    layout->addWidget(m_zoomSlider);
    layout->addSpacing(12);
    m_imageSize = new QPushButton(view);
    m_imageSize->setObjectName(QStringLiteral("imageSize"));
    m_imageSize->setFlat(true);
    m_imageSize->setFocusPolicy(Qt::NoFocus);
    m_imageSize->setToolTip(tr("The size of the framed picture in pixels"));
    layout->addWidget(m_imageSize);
    m_imageRatio = new QLabel(view);
    m_imageRatio->setObjectName(QStringLiteral("imageRatio"));
    m_imageRatio->setMinimumWidth(60);
    layout->addWidget(m_imageRatio);
    m_aspectRatioPopup = new QComboBox(view);
    m_aspectRatioPopup->setObjectName(QStringLiteral("aspectRatioPopupButton"));
    m_aspectRatioPopup->setFocusPolicy(Qt::NoFocus);
    // The two fixed entries carry their tags as data, and each preset carries its array index.
    // selectedAspectRatioTag can therefore return either a tag or an index. The "same as image"
    // text shows a dash until updateOriginalAspectRatio fills in the ratio.
    m_aspectRatioPopup->addItem(tr("Current Proportions"), kCurrentAspectRatioTag);
    m_aspectRatioPopup->addItem(tr(kSameAsImageFormat).arg(QStringLiteral("—")), kOriginalAspectRatioTag);
    for (int i = 0; i < kAspectRatioCount; ++i)
        m_aspectRatioPopup->addItem(aspectRatioStringWithRatioSize(QSizeF(aspectRatioAtIndex(i) * shortSideAtIndex(i), shortSideAtIndex(i))), i);
    {
        platform::UserDefaults &defaults = platform::UserDefaults::standard();
        const QString key = QString::fromLatin1(KTPreferenceKeys::kAspectRatioMenuItemIndexKey);
        qint64 index = defaults.integerForKey(key);
        // A stored index that is negative or past the end of the menu is replaced by 1, the "same
        // as image" entry, and written back.
        if (index < 0 || index >= m_aspectRatioPopup->count()) {
            index = 1;
            defaults.setInteger(key, index);
        }
        m_aspectRatioPopup->setCurrentIndex(int(index));
    }
    // activated fires only for a user's choice, not for the setCurrentIndex calls above.
    connect(m_aspectRatioPopup, &QComboBox::activated, this, &KTBottomBarViewController::aspectRatioSelectionChanged);
    layout->addWidget(m_aspectRatioPopup);
    m_lockButton = new QCheckBox(tr("Lock"), view);
    m_lockButton->setObjectName(QStringLiteral("lockAspectRatioButton"));
    m_lockButton->setFocusPolicy(Qt::NoFocus);
    m_lockButton->setToolTip(tr("Keep the design at the chosen proportions"));
    // Checks and unchecks made in code are wrapped in QSignalBlocker, so this connection only sees
    // the user's clicks.
    connect(m_lockButton, &QCheckBox::toggled, this, &KTBottomBarViewController::setIsLockedAspectRatio);
    layout->addWidget(m_lockButton);

    layout->addStretch(1);
    m_shareButton = new QPushButton(tr("Share"), view);
    m_shareButton->setObjectName(QStringLiteral("shareButton"));
    m_shareButton->setFocusPolicy(Qt::NoFocus);
    auto *share = new QMenu(m_shareButton);
    share->setObjectName(QStringLiteral("shareMenu"));
    share->addAction(tr("Copy"), this, &KTBottomBarViewController::copyToClipboard)->setObjectName(QStringLiteral("copyShareAction"));
    share->addAction(tr("Open in Image Viewer"), this, &KTBottomBarViewController::openWithViewer)
        ->setObjectName(QStringLiteral("viewerShareAction"));
    share->addAction(tr("Save a Copy…"), this, &KTBottomBarViewController::saveCopy)->setObjectName(QStringLiteral("saveShareAction"));
    share->addAction(tr("E-mail…"), this, &KTBottomBarViewController::emailPicture)->setObjectName(QStringLiteral("emailShareAction"));
    m_shareButton->setMenu(share);
    layout->addWidget(m_shareButton);
    m_alertsButton = new QPushButton(QStringLiteral("⚠"), view);
    m_alertsButton->setObjectName(QStringLiteral("alertsButton"));
    m_alertsButton->setFocusPolicy(Qt::NoFocus);
    m_alertsButton->hide();
    connect(m_alertsButton, &QPushButton::clicked, this, &KTBottomBarViewController::alertsButtonPressed);
    layout->addWidget(m_alertsButton);
    // The QPointer makes a notification that arrives after this controller is gone do nothing.
    QPointer<KTBottomBarViewController> self(this);
    m_alertsObserver = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(KTAlertsViewController::kShowAlertsNotification), nullptr,
        [self](const platform::Notification &notification) {
            if (self)
                self->showAlertsButton(notification);
        },
        this);
    // A window opened after warnings came shows the button at once.
    if (KTAlertsViewController *alerts = KTAlertsViewController::shared(); alerts && !alerts->text().isEmpty())
        m_alertsButton->show();

    // The two background colours, edited on the program's one colour
    // dialog, with the blend slider between them.
    auto addWell = [&](const char *name, const QString &tip, void (KTBottomBarViewController::*set)(const Color &)) {
        // Each well's edits go to the given setter through a member-function pointer. The setter
        // stores the colour, shows it and recolours the view state.
        auto *well = new VLColorWell(view);
        well->setObjectName(QString::fromLatin1(name));
        well->setToolTip(tip);
        well->setFixedSize(well->sizeHint());
        connect(well, &VLColorWell::colorEdited, this, [this, set](const QColor &color) {
            (this->*set)(Color::fromQColor(color));
        });
        return well;
    };
    m_leftColorWell = addWell("leftColorWell", tr("Background colour"), &KTBottomBarViewController::setLeftColor);
    m_rightColorWell = addWell("rightColorWell", tr("Second background colour"), &KTBottomBarViewController::setRightColor);
    // The order in the bar is left well, blend slider, then right well.
    layout->addWidget(m_leftColorWell);
    m_slider = new QSlider(Qt::Horizontal, view);
    m_slider->setObjectName(QStringLiteral("colorSlider"));
    m_slider->setRange(0, kSliderSteps);
    m_slider->setFixedWidth(140);
    m_slider->setFocusPolicy(Qt::NoFocus);
    // The position, from 0 to 1, is scaled to the slider's integer range of 0 to kSliderSteps.
    m_slider->setValue(int(std::lround(m_colorSliderPosition * kSliderSteps)));
    connect(m_slider, &QSlider::valueChanged, this,
            [this](int value) { setColorSliderPosition(double(value) / kSliderSteps); });
    layout->addWidget(m_slider);
    layout->addWidget(m_rightColorWell);
    showColorsInWells();
    // The user's saved presentation (colours, blend, zoom) from the start.
    loadPreviousPresentationSettings();
    return view;
}

void KTBottomBarViewController::setViewState(const std::shared_ptr<KTViewState> &viewState)
{
    m_viewState = viewState;
    // The view state is also exposed as the represented object. Its background takes the current
    // blend at once.
    setRepresentedObject(QVariant::fromValue(static_cast<QObject *>(viewState.get())));
    recolorViewState();
    // The zoom slider follows the zoom, whoever changes it.
    if (viewState) {
        connect(viewState.get(), &KTViewState::viewStateChanged, this, [this] {
            if (m_zoomSlider && m_viewState) {
                // The blocker stops the slider's valueChanged from writing the rounded zoom back
                // into the view state.
                const QSignalBlocker blocker(m_zoomSlider);
                m_zoomSlider->setValue(int(std::lround(m_viewState->zoom() * 100)));
            }
        });
    }
}

void KTBottomBarViewController::setTemplate(const std::shared_ptr<KTTemplate> &design)
{
    // A template may be set only once; a second call is asserted.
    KT_ASSERT(!m_template, kTemplateSetTwice);
    m_template = design;
    if (!design)
        return;
    QPointer<KTBottomBarViewController> self(this);
    auto changed = [self](const platform::Notification &) {
        if (self)
            self->modelChanged();
    };
    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    // Both model and layer changes of this template refresh the readout. The ids are kept so the
    // destructor can remove them.
    for (const char *name : {KTTemplate::kModelChangedNotification, KTTemplate::kLayerChangedNotification})
        m_designObservers << center.addObserver(QString::fromLatin1(name), design.get(), changed, this);
    // The readout is filled once straight away, without waiting for a change.
    modelChanged();
}

// --- sharing the framed picture ---

namespace {
// The function-local static is shared by every bar and stays empty until setDesktopRunner gives it
// a function.
KTBottomBarViewController::DesktopRunner &desktopRunner()
{
    static KTBottomBarViewController::DesktopRunner runner;
    return runner;
}

bool runOnDesktop(const QString &program, const QStringList &arguments)
{
    // A runner that has been set handles every request. Otherwise an empty program means "open the
    // first argument with the desktop's handler", which gives false when there are no arguments.
    // Any other program starts as a detached process.
    if (desktopRunner())
        return desktopRunner()(program, arguments);
    if (program.isEmpty())
        return !arguments.isEmpty() && platform::openWithDesktop(QUrl::fromLocalFile(arguments.first()));
    return QProcess::startDetached(program, arguments);
}
} // namespace

void KTBottomBarViewController::setDesktopRunner(DesktopRunner runner)
{
    desktopRunner() = std::move(runner);
}

namespace {
int pngIndex()
{
    // Returns the saved index of the PNG export format, or -1 if the list has none.
    for (const platform::ExportFormat &format : platform::ExportFormat::all()) {
        if (format.id == platform::ExportFormat::Id::Png)
            return format.savedIndex;
    }
    return -1;
}

// The canvas shows its busy cover while the picture is made.
class BusyCanvas
{
public:
    explicit BusyCanvas(QObject *canvas)
        : m_canvas(canvas)
    {
        if (auto *shown = dynamic_cast<KTDesignCanvasInterface *>(m_canvas.data()))
            shown->showPause();
    }
    ~BusyCanvas()
    {
        if (auto *shown = dynamic_cast<KTDesignCanvasInterface *>(m_canvas.data()))
            shown->hidePause();
    }

private:
    QPointer<QObject> m_canvas;
};
} // namespace

QSizeF KTBottomBarViewController::sizeShownOnScreen() const
{
    auto *canvas = dynamic_cast<KTDesignCanvasInterface *>(m_designViewController.data());
    // Returns the size last drawn on the canvas, or an empty size when the controller is not a
    // canvas.
    return canvas ? canvas->lastDrawnSize() : QSizeF();
}

QString KTBottomBarViewController::writeShareFile(int formatIndex) const
{
    // Writes the framed picture at the size shown on screen, with the busy cover up only during
    // the write. An error is shown only when no URL came back and an error was set. Returns the
    // local path, or an empty string.
    KTDesignDocumentInterface *document = KTDesignDocumentInterface::ofWindowController(windowController());
    if (!document)
        return {};
    platform::Error error;
    QUrl url;
    {
        const BusyCanvas busy(m_designViewController);
        url = document->writeFramedPictureFile(sizeShownOnScreen(), formatIndex, &error);
    }
    if (url.isEmpty() && !error.isNull())
        platform::presentError(error);
    return url.toLocalFile();
}

QImage KTBottomBarViewController::imageToShare() const
{
    // The clipboard copy is always written as PNG.
    const QString path = writeShareFile(pngIndex());
    if (path.isEmpty())
        return {};
    // Read back off the main thread; the file is needed no longer.
    QImage image;
    // The file is read by a job in the previews pool while the event loop keeps spinning until the
    // job reports done. Afterwards the whole folder that held the file is removed, not only the
    // file.
    platform::PoolJob reading(platform::Pool::Previews, [&image, path] { image = QImage(path); });
    platform::spinEventLoopUntil([&reading] { return reading.poll(); }, 20);
    QDir(QFileInfo(path).absolutePath()).removeRecursively();
    return image;
}

void KTBottomBarViewController::copyToClipboard()
{
    const QImage image = imageToShare();
    // A null image, from a failed write or read, leaves the clipboard as it was.
    if (!image.isNull())
        QGuiApplication::clipboard()->setImage(image);
}

void KTBottomBarViewController::openWithViewer()
{
    const QString path = writeShareFile();
    if (!path.isEmpty())
        runOnDesktop(QString(), {path});
}

void KTBottomBarViewController::emailPicture()
{
    const QString path = writeShareFile();
    if (path.isEmpty())
        return;
    // The mail client gets the share text as subject and the file as attachment. If it cannot
    // start, the user is told the file's name and the folder where it waits.
    if (!runOnDesktop(QStringLiteral("xdg-email"),
                      {QStringLiteral("--subject"), tr(kShareText), QStringLiteral("--attach"), path})) {
        const QFileInfo file(path);
        platform::tellFileNotOpened(path, tr(kMailNotStartedMessage).arg(file.fileName()),
                                    tr(kMailNotStartedText).arg(QDir::toNativeSeparators(file.absolutePath())));
    }
}

void KTBottomBarViewController::saveCopy()
{
    KTDesignDocumentInterface *document = KTDesignDocumentInterface::ofWindowController(windowController());
    if (!document)
        return;
    // The preferred format comes from the stored output-format index.
    const platform::ExportFormat &preferred = platform::ExportFormat::forSavedIndex(
        platform::UserDefaults::standard().integerForKey(QString::fromLatin1(KTPreferenceKeys::kOutputImageFormatKey)));
    platform::SavePanelRequest request;
    request.title = tr("Save a Copy");
    request.allowedExtensions = platform::ExportFormat::allExtensions();
    // The default name uses the first extension of the preferred format.
    request.nameFieldValue = QStringLiteral("Framed picture.") + preferred.extensions.first();
    request.parent = view() ? view()->window() : nullptr;
    const QUrl url = platform::runSavePanel(request);
    if (url.isEmpty())
        return;
    platform::Error error;
    bool written = false;
    {
        const BusyCanvas busy(m_designViewController);
        // An extension the user typed picks the format. An unknown or missing one falls back to
        // the preferred format.
        const platform::ExportFormat *named =
            platform::ExportFormat::forExtension(QFileInfo(url.toLocalFile()).suffix());
        const int format = named ? named->savedIndex : preferred.savedIndex;
        written = document->writeFramedPicture(url, sizeShownOnScreen(), format, &error);
    }
    if (!written && !error.isNull())
        platform::presentError(error);
}

// --- + and − ---

void KTBottomBarViewController::setLibraryViewController(QObject *controller)
{
    // Any earlier connection is dropped first. The string-based connect is made only when the
    // controller's meta-object declares libraryStateChanged().
    disconnect(m_libraryStateConnection);
    m_libraryViewController = controller;
    if (controller && controller->metaObject()->indexOfSignal("libraryStateChanged()") >= 0)
        m_libraryStateConnection = connect(controller, SIGNAL(libraryStateChanged()), this, SLOT(panelManagerPanelOpenedHandler()));
}

void KTBottomBarViewController::setPanelManager(KTPanelManagerViewController *manager)
{
    auto &center = platform::NotificationCenter::defaultCenter();
    // Only one panel manager is observed at a time, and the old observer is removed before the new
    // one is added.
    if (m_panelObserver)
        center.removeObserver(m_panelObserver);
    m_panelObserver = 0;
    m_panelManager = manager;
    if (!manager)
        return;
    QPointer<KTBottomBarViewController> self(this);
    m_panelObserver = center.addObserver(QString::fromLatin1(KTPanelManagerViewController::kPanelOpenedNotification), manager,
                                         [self](const platform::Notification &) {
                                             if (self)
                                                 self->panelManagerPanelOpenedHandler();
                                         },
                                         this);
    // The buttons are set for whichever panel is open now.
    panelManagerPanelOpenedHandler();
}

void KTBottomBarViewController::panelManagerPanelOpenedHandler()
{
    KTPanelViewController *open = m_panelManager ? m_panelManager->currentOpenPanel() : nullptr;
    QObject *current = open ? open->customViewController() : nullptr;
    // With the library panel open, plus is always disabled, and minus is enabled only when the
    // library reports state 1. Every other panel enables both.
    if (current && current == m_libraryViewController) {
        // In the library + has nothing to add; − takes a favourite out.
        auto *library = dynamic_cast<KTLibraryPanelInterface *>(current);
        setPlusButtonEnabled(false);
        setMinusButtonEnabled(library && library->libraryState() == 1);
    } else {
        setPlusButtonEnabled(true);
        setMinusButtonEnabled(true);
    }
}

void KTBottomBarViewController::menuNeedsUpdate()
{
    if (!m_actionMenu)
        return;
    const QList<QAction *> items = m_actionMenu->actions();
    // The loop starts at 1 so the hidden title item survives. Removed actions are deleted only
    // when the menu owns them.
    for (qsizetype i = 1; i < items.size(); ++i) {
        m_actionMenu->removeAction(items[i]);
        if (items[i]->parent() == m_actionMenu)
            delete items[i];
    }
    KTPanelViewController *open = m_panelManager ? m_panelManager->currentOpenPanel() : nullptr;
    auto *library = dynamic_cast<KTLibraryPanelInterface *>(open ? open->customViewController() : nullptr);
    QMenu *source = library ? library->libraryPopUpMenu() : nullptr;
    if (!source)
        return;
    // Copies, so the library may rebuild its own menu at any time; a copy
    // whose original has gone does nothing.
    for (QAction *original : source->actions()) {
        // Each copy takes the original's look and state when the menu opens, and triggering it
        // forwards to the original.
        auto *copy = new QAction(original->icon(), original->text(), m_actionMenu);
        copy->setSeparator(original->isSeparator());
        copy->setData(original->data());
        copy->setEnabled(original->isEnabled());
        copy->setVisible(original->isVisible());
        copy->setCheckable(original->isCheckable());
        copy->setChecked(original->isChecked());
        copy->setToolTip(original->toolTip());
        QPointer<QAction> target(original);
        connect(copy, &QAction::triggered, this, [target] {
            if (target)
                target->trigger();
        });
        m_actionMenu->addAction(copy);
    }
}

// --- size, proportions and the aspect lock ---

namespace {
// Long side over short side for each preset, in ascending order. kShortSides gives each preset's
// short side for display. For example, entry 3 is 4/3 with short side 3, read "4:3", and entry 5
// is √2 with short side 1, read about "1.41:1".
constexpr double kRatios[KTBottomBarViewController::kAspectRatioCount] = {1.0, 1.25, 11.0 / 8.5, 4.0 / 3.0, 1.4,
                                                                          1.4142135624, 1.5, 1.6, 16.0 / 9.0, 2.0};
constexpr double kShortSides[KTBottomBarViewController::kAspectRatioCount] = {1, 4, 8.5, 3, 5, 1, 2, 5, 9, 1};

} // namespace

double KTBottomBarViewController::aspectRatioAtIndex(int index)
{
    // Out-of-range indices are clamped to the first or last preset.
    return kRatios[std::clamp(index, 0, kAspectRatioCount - 1)];
}

double KTBottomBarViewController::shortSideAtIndex(int index)
{
    return kShortSides[std::clamp(index, 0, kAspectRatioCount - 1)];
}

double KTBottomBarViewController::aspectRatioForSize(const QSizeF &size, bool *flipped)
{
    // Portrait sizes are flagged as flipped so the ratio is always at least 1. For example,
    // 600×800 gives flipped and 800/600 ≈ 1.333. A zero, negative or NaN short side, or an
    // infinite ratio, gives 1.0.
    const bool flip = size.height() > size.width();
    if (flipped)
        *flipped = flip;
    const double longSide = flip ? size.height() : size.width();
    const double shortSide = flip ? size.width() : size.height();
    return shortSide > 0 && std::isfinite(longSide / shortSide) ? longSide / shortSide : 1.0;
}

int KTBottomBarViewController::aspectRatioArrayIndexForRatio(double ratio)
{
    // Picks the nearest preset by comparing with the midpoints between neighbours. For example,
    // 1.3 passes the midpoints 1.125 and about 1.272, but is below about 1.314 (between 11/8.5 and
    // 4/3), so it gives 2. Anything from about 1.889 up gives the last index.
    for (int i = 0; i + 1 < kAspectRatioCount; ++i) {
        if ((kRatios[i] + kRatios[i + 1]) / 2 > ratio)
            return i;
    }
    return kAspectRatioCount - 1;
}

QSizeF KTBottomBarViewController::humanAspectRatio(int index, double ratio, bool flip)
{
    // Width is ratio × short side. For example, index 3 with ratio 1.333 gives 4 by 3, and the
    // flipped case gives 3 by 4.
    const double s = shortSideAtIndex(index);
    return flip ? QSizeF(s, ratio * s) : QSizeF(ratio * s, s);
}

QString KTBottomBarViewController::aspectRatioStringWithRatioSize(const QSizeF &pair)
{
    // The pair is written width first, each number shortened to at most two decimals.
    return QStringLiteral("%1:%2").arg(NSNumberVLExtras::shortDecimalString(pair.width(), 2),
                                            NSNumberVLExtras::shortDecimalString(pair.height(), 2));
}

QString KTBottomBarViewController::imageSizeText() const
{
    return m_imageSize ? m_imageSize->text() : QString();
}

QString KTBottomBarViewController::imageRatioText() const
{
    return m_imageRatio ? m_imageRatio->text() : QString();
}

int KTBottomBarViewController::selectedAspectRatioTag() const
{
    // Before the view is loaded this reports the "current proportions" tag.
    return m_aspectRatioPopup ? m_aspectRatioPopup->currentData().toInt() : kCurrentAspectRatioTag;
}

void KTBottomBarViewController::aspectRatioSelectionChanged(int index)
{
    if (!m_aspectRatioPopup || index < 0)
        return;
    // The choice is stored as the menu index. The template's locked ratio is updated even when the
    // lock is off, so a later lock uses it. Then the readout is refreshed.
    m_aspectRatioPopup->setCurrentIndex(index);
    platform::UserDefaults::standard().setInteger(QString::fromLatin1(KTPreferenceKeys::kAspectRatioMenuItemIndexKey),
                                                  index);
    if (m_template)
        m_template->setLockedAspectRatio(aspectRatioToLock());
    modelChanged();
}

bool KTBottomBarViewController::isLockedAspectRatio() const
{
    return m_template && m_template->isLockedAspectRatio();
}

void KTBottomBarViewController::setIsLockedAspectRatio(bool locked)
{
    if (!m_template)
        return;
    // The ratio is set before the lock flag, so the template locks to the chosen proportions.
    if (locked)
        m_template->setLockedAspectRatio(aspectRatioToLock());
    m_template->setIsLockedAspectRatio(locked);
    // The checkbox follows the new state without emitting toggled again.
    if (m_lockButton && m_lockButton->isChecked() != locked) {
        const QSignalBlocker blocker(m_lockButton);
        m_lockButton->setChecked(locked);
    }
}

double KTBottomBarViewController::aspectRatioToLock() const
{
    const int tag = selectedAspectRatioTag();
    // "Original" uses the cached image ratio. "Current" divides the human pair shown in the
    // readout, so a pair of 4 by 3 gives 1.333 and a zero height gives 1.0. A preset returns its
    // table ratio, and anything else gives 1.0.
    if (tag == kOriginalAspectRatioTag)
        return m_originalImageAspectRatio;
    if (tag == kCurrentAspectRatioTag)
        return m_currentAspectRatio.height() > 0 ? m_currentAspectRatio.width() / m_currentAspectRatio.height() : 1.0;
    if (tag >= 0 && tag < kAspectRatioCount)
        return kRatios[tag];
    return 1.0;
}

void KTBottomBarViewController::modelChanged()
{
    if (!m_template)
        return;
    updateOriginalAspectRatio();
    // In whole pixels as Save writes them.
    updateImageSize(QSizeF(m_template->framedPixelSize()));
    // The checkbox mirrors the template's lock without calling back into setIsLockedAspectRatio.
    if (m_lockButton) {
        const QSignalBlocker blocker(m_lockButton);
        m_lockButton->setChecked(m_template->isLockedAspectRatio());
    }
}

void KTBottomBarViewController::updateOriginalAspectRatio()
{
    const QSizeF size = m_template ? m_template->originalImageSize() : QSizeF();
    // The work is done only when the original size changed. For example, 3000×2000 gives 1.5 and
    // index 6, whose short side 2 yields "3:2"; 2000×3000 yields "2:3". The "same as image"
    // entry's text is rewritten to match.
    if (size == m_lastOriginalImageSize)
        return;
    m_lastOriginalImageSize = size;
    bool flip = false;
    m_originalImageAspectRatio = aspectRatioForSize(size, &flip);
    m_originalImageAspectRatioArrayIndex = aspectRatioArrayIndexForRatio(m_originalImageAspectRatio);
    if (m_aspectRatioPopup) {
        const int at = m_aspectRatioPopup->findData(kOriginalAspectRatioTag);
        m_aspectRatioPopup->setItemText(at, tr(kSameAsImageFormat).arg(aspectRatioStringWithRatioSize(
                                                humanAspectRatio(m_originalImageAspectRatioArrayIndex,
                                                                 m_originalImageAspectRatio, flip))));
    }
}

QSizeF KTBottomBarViewController::humanAspectRatioBasedOnMenuForSize(const QSizeF &size)
{
    bool flip = false;
    const double ratio = aspectRatioForSize(size, &flip);
    const int tag = selectedAspectRatioTag();
    int index = 0;
    double reference = 0;
    // The reference ratio follows the menu, and the accuracy is the actual ratio over it. For
    // example, with 4:3 chosen, 1000×700 gives 1.4286, accuracy about 1.071 and the pair 4.29 by
    // 3. "Current" uses the nearest preset. An unknown tag leaves the reference at 0, keeps the
    // old accuracy and uses index 0.
    if (tag == kOriginalAspectRatioTag) {
        index = m_originalImageAspectRatioArrayIndex;
        reference = m_originalImageAspectRatio;
    } else if (tag == kCurrentAspectRatioTag) {
        index = aspectRatioArrayIndexForRatio(ratio);
        reference = kRatios[index];
    } else if (tag >= 0 && tag < kAspectRatioCount) {
        index = tag;
        reference = kRatios[tag];
    }
    if (reference > 0)
        m_aspectAccuracy = ratio / reference;
    return humanAspectRatio(index, ratio, flip);
}

void KTBottomBarViewController::updateImageSize(const QSizeF &size)
{
    // The view is requested first, because the labels below are used without null checks.
    view();
    // The pixel size is shown as width:height with no decimals.
    m_imageSize->setText(QStringLiteral("%1:%2").arg(NSNumberVLExtras::shortDecimalString(size.width(), 0),
                                                                 NSNumberVLExtras::shortDecimalString(size.height(), 0)));
    // The human pair is kept for aspectRatioToLock as well as shown.
    m_currentAspectRatio = humanAspectRatioBasedOnMenuForSize(size);
    m_imageRatio->setText(aspectRatioStringWithRatioSize(m_currentAspectRatio));
    QPalette palette = m_imageRatio->palette();
    // A darkened green when the proportions are within 2 % of the chosen ratio.
    palette.setColor(QPalette::WindowText, isGoodAspectRatio() ? QColor(0, 179, 0) : m_imageSize->palette().color(QPalette::ButtonText));
    m_imageRatio->setPalette(palette);
}

void KTBottomBarViewController::setPlusButtonEnabled(bool enabled)
{
    // The flag is cached so loadView can apply it if the button does not exist yet.
    m_plusButtonEnabled = enabled;
    if (m_plusButton)
        m_plusButton->setEnabled(enabled);
}

void KTBottomBarViewController::setMinusButtonEnabled(bool enabled)
{
    m_minusButtonEnabled = enabled;
    if (m_minusButton)
        m_minusButton->setEnabled(enabled);
}

void KTBottomBarViewController::setLeftColor(const Color &color)
{
    // Each colour setter stores the colour, updates both wells and pushes the new blend to the
    // view state.
    m_leftColor = color;
    showColorsInWells();
    recolorViewState();
}

void KTBottomBarViewController::setRightColor(const Color &color)
{
    m_rightColor = color;
    showColorsInWells();
    recolorViewState();
}

void KTBottomBarViewController::showColorsInWells()
{
    if (m_leftColorWell)
        m_leftColorWell->setColor(m_leftColor.toQColor());
    if (m_rightColorWell)
        m_rightColorWell->setColor(m_rightColor.toQColor());
}

void KTBottomBarViewController::setColorSliderPosition(double position)
{
    // Non-finite input keeps the old position, and other input is clamped to 0…1; for example, 1.7
    // becomes 1.0. The slider follows without signalling.
    m_colorSliderPosition = std::isfinite(position) ? std::clamp(position, 0.0, 1.0) : m_colorSliderPosition;
    if (m_slider) {
        const QSignalBlocker quiet(m_slider);
        m_slider->setValue(int(std::lround(m_colorSliderPosition * kSliderSteps)));
    }
    recolorViewState();
}

QColor KTBottomBarViewController::blendedColor() const
{
    const QColor left = m_leftColor.toQColor();
    const QColor right = m_rightColor.toQColor();
    const double t = m_colorSliderPosition;
    // Linear interpolation per channel from left (t = 0) to right (t = 1). No alpha is passed, so
    // the result is opaque. For example, red values of 0.2 and 0.8 at t = 0.25 give 0.35.
    return QColor::fromRgbF(float(left.redF() + (right.redF() - left.redF()) * t),
                            float(left.greenF() + (right.greenF() - left.greenF()) * t),
                            float(left.blueF() + (right.blueF() - left.blueF()) * t));
}

void KTBottomBarViewController::recolorViewState()
{
    // Without a view state nothing is applied; setViewState pushes the blend when one arrives.
    if (m_viewState)
        m_viewState->setBackgroundColor(blendedColor());
}

KTPresentationSettings KTBottomBarViewController::currentPresentationSettings() const
{
    // Both colours go through storedColor. The zoom is the view state's, or the initial zoom when
    // there is none.
    return KTPresentationSettings(KTPresentationSettings::storedColor(m_leftColor),
                                  KTPresentationSettings::storedColor(m_rightColor), m_colorSliderPosition,
                                  m_viewState ? m_viewState->zoom() : KTViewState::kInitialZoom);
}

void KTBottomBarViewController::applySettings(const KTPresentationSettings &settings)
{
    // Absent colours keep the current ones, while the slider position and zoom are always applied;
    // the position is clamped by its setter.
    if (settings.leftColor())
        m_leftColor = *settings.leftColor();
    if (settings.rightColor())
        m_rightColor = *settings.rightColor();
    showColorsInWells();
    setColorSliderPosition(settings.colorSliderPosition());
    if (m_viewState)
        m_viewState->setZoom(settings.zoomLevel());
}

void KTBottomBarViewController::saveCurrentPresentationSettings()
{
    currentPresentationSettings().save();
}

void KTBottomBarViewController::loadPreviousPresentationSettings()
{
    applySettings(KTPresentationSettings::previousSettings());
}

void KTBottomBarViewController::resetToDefaultPresentationSettings()
{
    // Resets the stored settings, then loads them back into the bar.
    KTPresentationSettings::reset();
    loadPreviousPresentationSettings();
}

bool KTBottomBarViewController::previousPresentationSettingsAreDifferentFromCurrentValues() const
{
    const KTPresentationSettings previous = KTPresentationSettings::previousSettings();
    // True only when the stored settings differ from both the current values and the factory
    // defaults.
    return previous != currentPresentationSettings() && previous != KTPresentationSettings::defaultSettings();
}
