/*
 * Hosts the batch run in one shared top-level window that switches between a settings page and a
 * progress page. The constructor hands the coordinator the library and design contexts, loads the
 * saved preset into the settings page, and wires coordinator signals to the progress page. When
 * the settings page finishes, process() starts the coordinator. The coordinator's
 * processingStarted signal then swaps in a new progress page, and that page's didComplete signal
 * swaps the settings back. Static helpers let other code find, show or stop the one shared window.
 */
#include "batch/ui/KTBatchProcessingWindowController.h"

#include "batch/ui/KTBatchProcessingConfigurationController.h"
#include "batch/ui/KTBatchProcessingProgressController.h"
#include "design/TemplatesStore.h"
#include "platform/Alert.h"
#include "platform/Log.h"
#include "platform/ui/WindowPlacement.h"
#include "stores/LibraryStore.h"

#include <QApplication>
#include <QCloseEvent>
#include <QVBoxLayout>
#include <QTimer>

namespace {
// Guarded pointer to the single window; it turns null by itself once the window, deleted on close,
// is gone.
QPointer<KTBatchProcessingWindowController> g_shared;
}

KTBatchProcessingWindowController::KTBatchProcessingWindowController(const QString &presetPath, QWidget *parent)
    : QWidget(parent, Qt::Window),
      m_presetPath(presetPath.isEmpty() ? KTBatchProcessingOptions::defaultBatchConfigurationPresetPath() : presetPath)
{
    setObjectName(QStringLiteral("batchProcessingWindow"));
    // The window is where the batch meets the program's stores.
    TemplatesStore *designs = TemplatesStore::shared();
    // The design context is null when there is no TemplatesStore instance.
    m_coordinator.setStores(
        {LibraryStore::sharedContext(), designs ? designs->templatesManagedObjectContext() : nullptr});
    setWindowTitle(tr(kWindowTitle));
    // One page shows at a time; a hidden page takes no room, so the window
    // can take the size of the page it shows.
    m_pages = new QVBoxLayout(this);
    m_pages->setContentsMargins(0, 0, 0, 0);
    m_configuration = new KTBatchProcessingConfigurationController(&m_coordinator, this);
    m_pages->addWidget(m_configuration);
    // The last used settings, read once per window.
    if (const auto preset = KTBatchProcessingOptions::readPreset(m_presetPath, m_coordinator.stores()))
        m_configuration->loadPreset(*preset);
    else
        m_configuration->loadDefaultExportParameters();
    // Every options change is written straight back to the preset, unless the preset path is
    // empty.
    connect(m_configuration, &KTBatchProcessingConfigurationController::didUpdateOptions, this, [this] {
        if (!m_presetPath.isEmpty())
            m_configuration->currentOptions()->writePreset(m_presetPath);
    });
    connect(m_configuration, &KTBatchProcessingConfigurationController::didFinish, this,
            &KTBatchProcessingWindowController::process);
    // A negative count from the coordinator is clamped to zero before it becomes unsigned.
    connect(&m_coordinator, &KTBatchProcessingCoordinator::processingStarted, this,
            [this](int count) { startProgressWithNumberOfFiles(quint64(qMax(count, 0))); });
    // Progress reports are dropped while no progress page exists.
    connect(&m_coordinator, &KTBatchProcessingCoordinator::fileSucceeded, this, [this] {
        if (m_progress)
            m_progress->reportProcessedFiles(1);
    });
    connect(&m_coordinator, &KTBatchProcessingCoordinator::fileFailed, this,
            [this](const QUrl &file, const QString &reason) {
                if (m_progress)
                    m_progress->reportFailureFor(file, reason);
            });
    // The window is never smaller than 600 by 720 at first, and larger if the settings page asks
    // for more.
    resize(m_configuration->sizeHint().expandedTo(QSize(600, 720)));
}

KTBatchProcessingWindowController::~KTBatchProcessingWindowController()
{
    // The pages' thumbnails use the engine: they go first.
    delete m_configuration;
    delete m_progress;
}

KTBatchProcessingWindowController *KTBatchProcessingWindowController::showShared()
{
    // The window is created and placed only once, then reused until it is closed and deleted.
    if (!g_shared) {
        g_shared = new KTBatchProcessingWindowController;
        g_shared->setAttribute(Qt::WA_DeleteOnClose);
        platform::placeWindowOnScreen(g_shared);
        // The progress page and the options shown grow it down from where it is.
        platform::keepOnParentScreen(g_shared);
    }
    g_shared->show();
    g_shared->raise();
    g_shared->activateWindow();
    // The window that asked may close after this and hand the focus on; come up again.
    QTimer::singleShot(0, g_shared.data(), [] {
        g_shared->raise();
        g_shared->activateWindow();
    });
    return g_shared;
}

bool KTBatchProcessingWindowController::isSharedWindowProcessing()
{
    // False when no shared window exists.
    return g_shared && g_shared->m_coordinator.isProcessing();
}

void KTBatchProcessingWindowController::stopSharedRunAfterCurrentFiles(std::function<void()> stopped)
{
    // Even when nothing is running, the callback is queued rather than called here, so callers
    // always get it later from the event loop.
    if (!isSharedWindowProcessing()) {
        QMetaObject::invokeMethod(qApp, std::move(stopped), Qt::QueuedConnection);
        return;
    }
    // The connection fires once, on the next processingFinished signal, then disconnects itself.
    // qApp is the context, so the callback outlives the window.
    connect(&g_shared->m_coordinator, &KTBatchProcessingCoordinator::processingFinished, qApp,
            [stopped = std::move(stopped)] { stopped(); }, Qt::SingleShotConnection);
    g_shared->m_coordinator.stopAfterCurrentFiles();
}

// Returns false and shows a warning when the coordinator refuses to start. The destination is
// remembered only after a successful start.
bool KTBatchProcessingWindowController::process()
{
    platform::Error error;
    if (m_coordinator.startBatchProcessingWithOptions(m_configuration->currentOptions(),
                                                      m_configuration->destinationDirectory(), &error)) {
        m_configuration->rememberDestination();
        return true;
    }
    QString details = error.description;
    const QStringList problems = error.userInfo.value(QStringLiteral("problems")).toStringList();
    // Only the first ten problems are appended below the description, so a long list cannot swamp
    // the alert.
    if (!problems.isEmpty())
        details += QStringLiteral("\n\n") + problems.mid(0, 10).join(QLatin1Char('\n'));
    platform::runAlert({tr(kStartFailedMessage), details, {}, platform::AlertRequest::Style::Warning});
    return false;
}

// Runs from the progress page's didComplete signal. The page is deleted later, not at once,
// because it is still emitting.
void KTBatchProcessingWindowController::startConfiguration()
{
    if (m_progress) {
        m_progress->hide();
        m_progress->deleteLater();
        m_progress = nullptr;
    }
    // m_configurationSize is still invalid if no run has started yet, and then the window keeps
    // its size.
    replaceContentViewControllerWith(m_configuration, m_configurationSize);
}

void KTBatchProcessingWindowController::startProgressWithNumberOfFiles(quint64 count)
{
    // A page left from an earlier run is discarded before the new one is made.
    if (m_progress) {
        platform::logLine(QStringLiteral("ERROR: A progress view controller should not exist at this point"));
        m_progress->deleteLater();
    }
    m_progress = new KTBatchProcessingProgressController(count, this);
    connect(m_progress, &KTBatchProcessingProgressController::didComplete, this,
            &KTBatchProcessingWindowController::startConfiguration);
    m_pages->addWidget(m_progress);
    // The settings page comes back at the size the user left it.
    m_configurationSize = size();
    // The width stays as it is, and the height comes from the progress page's hint.
    replaceContentViewControllerWith(m_progress, m_progress->sizeHint().expandedTo(QSize(width(), 0)));
}

void KTBatchProcessingWindowController::replaceContentViewControllerWith(QWidget *page, const QSize &preferred)
{
    // Every page other than the one asked for is hidden, and a progress page that no longer exists
    // is skipped.
    for (QWidget *other : {static_cast<QWidget *>(m_configuration), static_cast<QWidget *>(m_progress.data())}) {
        if (other && other != page)
            other->hide();
    }
    page->show();
    // The window's top edge stays; its bottom follows the page.
    if (preferred.isValid()) {
        // Activating the layout first makes minimumSizeHint reflect the page now shown.
        layout()->activate();
        resize(preferred.expandedTo(minimumSizeHint()));
    }
}

// The event is ignored, so the window stays open, for as long as the coordinator reports a run in
// progress.
void KTBatchProcessingWindowController::closeEvent(QCloseEvent *event)
{
    // The window manager's close button stays; a close during a run is refused.
    if (m_coordinator.isProcessing()) {
        event->ignore();
        platform::runAlert({tr(kCloseRefusedMessage), tr(kCloseRefusedText), {}, platform::AlertRequest::Style::Informational});
        return;
    }
    event->accept();
}
