/*
 * Shows a one-row horizontal strip of photo thumbnails framed in the current design, plus a larger
 * preview in a separate tool window. reload() rebuilds the items and queues one thumbnail job per
 * uncached file on m_pool. Results come back to the GUI thread by queued calls, and each is tagged
 * with m_generation so results from an older file list or design are dropped. The preview works
 * the same way on m_previewPool with m_previewRequest. The delegate draws each cell from the state
 * list and the pixmap the controller keeps. The controller also owns the preview file on disk and
 * asks the coordinator to purge it whenever the preview changes or closes.
 */
#include "batch/ui/KTThumbnailsController.h"

#include "batch/KTBatchProcessingCoordinator.h"
#include "platform/ui/WindowPlacement.h"

#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// Gap in pixels around the picture and between the picture and the name.
constexpr int kMargin = 6;
// Item data role where the thumbnail pixmap is stored.
constexpr int kPixmapRole = Qt::UserRole + 1;

// The picture square is centred horizontally and kMargin below the cell top. For example, with a
// side of 120 and a cell 140 wide at x 0, the square starts at x 10, y 6.
QRect pictureArea(const QRect &cell)
{
    const int side = KTThumbnailsController::kThumbnailSide;
    return QRect(cell.x() + (cell.width() - side) / 2, cell.y() + kMargin, side, side);
}

// Draws a thumbnail, its name, a placeholder while it is missing, and over the
// item under the pointer a translucent darkening with a magnifier button.
class ThumbnailDelegate : public QStyledItemDelegate
{
public:
    explicit ThumbnailDelegate(KTThumbnailsController *view) : QStyledItemDelegate(view), m_view(view) {}

    // The height holds three margins: above the picture, between the picture and the name, and
    // below the name. The width holds one margin on each side.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return QSize(KTThumbnailsController::kThumbnailSide + 2 * kMargin,
                     KTThumbnailsController::kThumbnailSide + 3 * kMargin + option.fontMetrics.height());
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QPalette &palette = option.palette;
        const bool selected = option.state & QStyle::State_Selected;
        if (selected) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(palette.color(QPalette::Highlight));
            painter->drawRoundedRect(option.rect.adjusted(1, 1, -1, -1), 5, 5);
        }
        const QRect area = pictureArea(option.rect);
        const int row = index.row();
        // The state comes from the controller, not from the item, so a failed or loading row draws
        // its placeholder even if it has no pixmap.
        const KTThumbnailsController::State state = m_view->stateOf(row);
        const QPixmap pixmap = index.data(kPixmapRole).value<QPixmap>();
        QRect picture = area;
        if (state == KTThumbnailsController::State::Ready && !pixmap.isNull()) {
            // The pixmap is fitted inside the square by its device-independent size, keeping its
            // aspect ratio, and centred there. The hover shade then covers only the picture
            // itself.
            const QSizeF size = pixmap.deviceIndependentSize().scaled(QSizeF(area.size()), Qt::KeepAspectRatio);
            picture = QRect(QPoint(0, 0), size.toSize());
            picture.moveCenter(area.center());
            painter->drawPixmap(picture, pixmap);
        } else {
            painter->setPen(palette.color(QPalette::Mid));
            painter->setBrush(palette.color(QPalette::AlternateBase));
            painter->drawRoundedRect(area.adjusted(4, 4, -4, -4), 6, 6);
            painter->setPen(palette.color(QPalette::PlaceholderText));
            // Without a design, every row shows "No design", because reload sets that state and
            // starts no jobs.
            const QString text = state == KTThumbnailsController::State::Loading  ? QObject::tr("Framing…")
                                 : state == KTThumbnailsController::State::Failed ? QObject::tr("Can't be read")
                                                                                  : QObject::tr("No design");
            painter->drawText(area, Qt::AlignCenter | Qt::TextWordWrap, text);
        }
        // The shade and magnifier are drawn only on the hovered row when its thumbnail is ready,
        // which matches where mousePressEvent accepts a magnifier click.
        if (row == m_view->hoveredRow() && state == KTThumbnailsController::State::Ready) {
            painter->fillRect(picture, QColor(0, 0, 0, 150));
            const QRectF button = m_view->hoverButtonRect(row);
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor(255, 255, 255, 220));
            painter->drawEllipse(button);
            // A magnifier: a ring and its handle.
            QPen pen(QColor(40, 40, 40), 2.5);
            pen.setCapStyle(Qt::RoundCap);
            painter->setPen(pen);
            painter->setBrush(Qt::NoBrush);
            // The ring radius is a fifth of the button width. The centre is shifted up and left by
            // 0.35 r, so the ring and handle together sit near the button's middle. The handle
            // starts 0.72 r along each axis, about 1.02 r away, just outside the ring.
            const double r = button.width() * 0.2;
            const QPointF c = button.center() - QPointF(r * 0.35, r * 0.35);
            painter->drawEllipse(c, r, r);
            painter->drawLine(c + QPointF(r * 0.72, r * 0.72), c + QPointF(r * 1.6, r * 1.6));
        }
        const QRect textRect(option.rect.x() + 2, area.bottom() + kMargin, option.rect.width() - 4,
                             option.fontMetrics.height());
        painter->setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        // Eliding in the middle keeps the end of the file name, and with it the extension,
        // visible.
        painter->drawText(textRect, Qt::AlignHCenter | Qt::AlignVCenter,
                          option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle,
                                                        textRect.width()));
        painter->restore();
    }

private:
    KTThumbnailsController *m_view;
};

} // namespace

// m_cache holds framed images keyed by file, sized by kCachedThumbnails, and cleared whenever the
// design changes.
KTThumbnailsController::KTThumbnailsController(KTBatchProcessingCoordinator *generator, QWidget *parent)
    : QListWidget(parent), m_generator(generator), m_cache(kCachedThumbnails)
{
    setObjectName(QStringLiteral("thumbnailsStrip"));
    setItemDelegate(new ThumbnailDelegate(this));
    // IconMode with left-to-right flow and no wrapping gives a single scrolling row.
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(false);
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setMouseTracking(true);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    const int textHeight = fontMetrics().height();
    // The grid is 8 pixels wider and 4 taller than the delegate's size, which leaves space between
    // cells.
    setGridSize(QSize(kThumbnailSide + 2 * kMargin + 8, kThumbnailSide + 3 * kMargin + textHeight + 4));
    // The fixed height fits exactly one row of cells, the horizontal scroll bar and the frame.
    setFixedHeight(gridSize().height() + horizontalScrollBar()->sizeHint().height() + 2 * frameWidth() + 4);
    setToolTip(tr("Rest the pointer on a photo and click the magnifier for a larger look"));
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        // A double-click only opens or switches the preview; it never closes an open preview of
        // the same row.
        if (row(item) != m_previewRow || !largePreviewWindow())
            toggleLargePreview(row(item));
    });
}

KTThumbnailsController::~KTThumbnailsController()
{
    // Bumping both counters makes every queued result that waitForPending delivers below see a
    // mismatch. Thumbnails are dropped, and previews purge the file they made.
    ++m_generation; // whatever still arrives is dropped
    ++m_previewRequest;
    // Removes jobs not yet started, so only running ones are waited for.
    m_pool.clear();
    waitForPending();
    purgePreviewFile();
    delete m_previewWindow;
}

void KTThumbnailsController::waitForPending()
{
    // Quietly: a thumbnail that threw (no memory left) has no picture to
    // show, and the strip's destructor waits here.
    while (!(m_pool.waitForDoneQuietly(10) && m_previewPool.waitForDoneQuietly(10)))
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

void KTThumbnailsController::setFiles(const QList<QUrl> &files)
{
    // Always reloads, even for an unchanged list.
    m_files = files;
    reload();
}

void KTThumbnailsController::setTemplateData(const QByteArray &data)
{
    // An unchanged design keeps the cache and the items as they are.
    if (data == m_templateData)
        return;
    m_templateData = data;
    // Cached images were framed in the old design, so they are dropped.
    m_cache.clear();
    reload();
}

void KTThumbnailsController::reload()
{
    // Results still in flight from earlier jobs now carry an old generation and are ignored.
    ++m_generation;
    m_pool.clear();
    m_ready = 0;
    m_hoveredRow = -1;
    hideLargePreview();
    clear();
    // Without a design, every row starts as NoDesign and no jobs are queued.
    const State start = m_templateData.isEmpty() ? State::NoDesign : State::Loading;
    m_states = QList<State>(m_files.size(), start);
    const qreal scale = devicePixelRatioF();
    // Thumbnails are rendered at device pixels; a side of 120 at a ratio of 2 gives a 240 by 240
    // request.
    const QSize pixels(qRound(kThumbnailSide * scale), qRound(kThumbnailSide * scale));
    for (int i = 0; i < m_files.size(); ++i) {
        const QUrl file = m_files.at(i);
        auto *item = new QListWidgetItem(QFileInfo(file.toLocalFile()).fileName(), this);
        item->setToolTip(file.toLocalFile());
        if (m_templateData.isEmpty())
            continue;
        // A cached image makes the row ready at once, with no job.
        if (const QImage *cached = m_cache.object(file)) {
            item->setData(kPixmapRole, QPixmap::fromImage(*cached));
            m_states[i] = State::Ready;
            ++m_ready;
            continue;
        }
        // Everything the job needs is copied by value, so the worker thread never reads members of
        // this object.
        const quint64 generation = m_generation;
        const QByteArray data = m_templateData;
        QPointer<KTThumbnailsController> self(this);
        KTBatchProcessingCoordinator *generator = m_generator;
        m_pool.start([=] {
            // Runs on a pool thread; a null image means the photo could not be framed.
            QImage image = generator->thumbnailForImageAtURL(file, data, pixels);
            image.setDevicePixelRatio(scale);
            QMetaObject::invokeMethod(self.data(), [=] {
                // A later list or design owns the strip now.
                if (!self || generation != self->m_generation)
                    return;
                // The item is looked up again by row when the result arrives, on the GUI thread.
                QListWidgetItem *target = self->item(i);
                if (!target)
                    return;
                // A photo that can't be framed is not asked for again until the next reload.
                if (image.isNull()) {
                    self->m_states[i] = State::Failed;
                    target->setToolTip(tr("“%1” can't be read.").arg(file.toLocalFile()));
                    self->viewport()->update(self->visualItemRect(target));
                    return;
                }
                // The cache takes its own copy of the image.
                self->m_cache.insert(file, new QImage(image));
                self->m_states[i] = State::Ready;
                target->setData(kPixmapRole, QPixmap::fromImage(image));
                ++self->m_ready;
                // Emitted only for successful thumbnails, never for cached ones or failures.
                emit self->thumbnailReady(i);
            }, Qt::QueuedConnection);
        });
    }
}

// --- hover ---

QRect KTThumbnailsController::hoverButtonRect(int row) const
{
    const QListWidgetItem *target = item(row);
    if (!target)
        return {};
    // An empty rect when the row has no item; otherwise a kHoverButtonSide square centred on the
    // picture area.
    QRect button(0, 0, kHoverButtonSide, kHoverButtonSide);
    button.moveCenter(pictureArea(visualItemRect(target)).center());
    return button;
}

void KTThumbnailsController::setHoveredRow(int row)
{
    if (row == m_hoveredRow)
        return;
    const int previous = m_hoveredRow;
    m_hoveredRow = row;
    // Only the previously and newly hovered cells are repainted; a row of -1 has no item and is
    // skipped.
    for (int changed : {previous, row}) {
        if (QListWidgetItem *target = item(changed))
            viewport()->update(visualItemRect(target));
    }
    // The pointing-hand cursor appears only over a ready thumbnail.
    viewport()->setCursor(row >= 0 && stateOf(row) == State::Ready ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void KTThumbnailsController::mouseMoveEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    setHoveredRow(index.isValid() ? index.row() : -1);
    QListWidget::mouseMoveEvent(event);
}

void KTThumbnailsController::leaveEvent(QEvent *event)
{
    setHoveredRow(-1);
    QListWidget::leaveEvent(event);
}

void KTThumbnailsController::mousePressEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    if (event->button() == Qt::LeftButton && index.isValid()) {
        setHoveredRow(index.row());
        // A left click on the magnifier of a ready row selects it, toggles the preview and is
        // consumed. Any other press goes to the list as usual.
        if (stateOf(index.row()) == State::Ready && hoverButtonRect(index.row()).contains(at)) {
            setCurrentRow(index.row());
            toggleLargePreview(index.row());
            event->accept();
            return;
        }
    }
    QListWidget::mousePressEvent(event);
}

// --- the larger look ---

QWidget *KTThumbnailsController::largePreviewWindow() const
{
    // Null when the window was never made or is hidden.
    return m_previewWindow && m_previewWindow->isVisible() ? m_previewWindow.data() : nullptr;
}

void KTThumbnailsController::purgePreviewFile()
{
    // The coordinator is asked to remove the file it generated, and the path is forgotten either
    // way.
    if (!m_previewFile.isEmpty() && m_generator)
        m_generator->purgeGeneratedPreview(m_previewFile);
    m_previewFile.clear();
}

void KTThumbnailsController::hideLargePreview()
{
    // Bumping the request makes a preview still being made purge its file instead of showing it.
    ++m_previewRequest;
    m_previewRow = -1;
    if (m_previewWindow)
        m_previewWindow->hide();
    purgePreviewFile();
}

void KTThumbnailsController::toggleLargePreview(int row)
{
    // Rows out of range, and any row while there is no design, are ignored.
    if (row < 0 || row >= m_files.size() || m_templateData.isEmpty())
        return;
    // A second toggle of the row already shown closes the preview.
    if (row == m_previewRow && largePreviewWindow()) {
        hideLargePreview();
        return;
    }
    purgePreviewFile();
    m_previewRow = row;
    if (!m_previewWindow) {
        // Made once, as a tool window over this strip's top-level window, and then reused. The
        // event filter sees its Esc key and close events.
        m_previewWindow = new QWidget(window(), Qt::Tool);
        m_previewWindow->setObjectName(QStringLiteral("largePreviewWindow"));
        m_previewImage = new QLabel(m_previewWindow);
        m_previewImage->setAlignment(Qt::AlignCenter);
        m_previewImage->setMinimumSize(240, 180);
        auto *layout = new QVBoxLayout(m_previewWindow);
        layout->addWidget(m_previewImage);
        m_previewWindow->installEventFilter(this);
        // It grows to the preview once that is made, where it was placed small.
        platform::keepOnParentScreen(m_previewWindow);
    }
    const QUrl file = m_files.at(row);
    m_previewWindow->setWindowTitle(QFileInfo(file.toLocalFile()).fileName());
    // The previous picture is cleared so it never shows under the new title.
    m_previewImage->setPixmap(QPixmap());
    m_previewImage->setText(tr("Framing a larger look…"));
    m_previewWindow->show();
    m_previewWindow->raise();
    m_previewWindow->activateWindow();

    // Only the result carrying the latest request number is shown.
    const quint64 request = ++m_previewRequest;
    const QByteArray data = m_templateData;
    QPointer<KTThumbnailsController> self(this);
    KTBatchProcessingCoordinator *generator = m_generator;
    m_previewPool.start([=] {
        const QUrl preview = generator->largePreviewFileURLForImageAtURL(file, data);
        QMetaObject::invokeMethod(self.data(), [=] {
            if (!self || request != self->m_previewRequest) {
                // A result for a request that has since been replaced, or for a destroyed strip,
                // is purged at once.
                generator->purgeGeneratedPreview(preview);
                return;
            }
            // The controller now owns this file until the next toggle, hide, close or destruction
            // purges it.
            self->m_previewFile = preview;
            // An empty URL, or a file that does not load as an image, shows the "can't be read"
            // text.
            const QPixmap pixmap = preview.isEmpty() ? QPixmap() : QPixmap(preview.toLocalFile());
            if (pixmap.isNull()) {
                self->m_previewImage->setText(tr("“%1” can't be read.").arg(QFileInfo(file.toLocalFile()).fileName()));
            } else {
                self->m_previewImage->setPixmap(pixmap);
                // The window grows to fit the loaded preview.
                self->m_previewWindow->adjustSize();
            }
            // Emitted after failures as well as successes.
            emit self->largePreviewReady(row);
        }, Qt::QueuedConnection);
    });
}

bool KTThumbnailsController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_previewWindow) {
        // Esc hides the preview and is consumed.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            hideLargePreview();
            return true;
        }
        // Closed by its window button: the preview file goes too.
        if (event->type() == QEvent::Close && m_previewRow >= 0) {
            ++m_previewRequest;
            m_previewRow = -1;
            purgePreviewFile();
        }
    }
    return QListWidget::eventFilter(watched, event);
}
