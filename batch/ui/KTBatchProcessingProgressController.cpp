/*
 * The page shown while a batch runs. It counts processed files against a total fixed at
 * construction and shows them as a status line and a progress bar, with an error line above a
 * popup list of failed files and their reasons. reportFailureFor records a failure and counts it
 * through reportProcessedFiles, which refreshes every widget and emits doneChanged only when
 * done() changes. m_failed and m_reasons stay in step with the list's rows, so one row index picks
 * both the file and its reason.
 */
#include "batch/ui/KTBatchProcessingProgressController.h"

#include "platform/ui/RevealInFileManager.h"
#include "platform/ui/WindowPlacement.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

KTBatchProcessingProgressController::KTBatchProcessingProgressController(quint64 total, QWidget *parent)
    : QWidget(parent), m_total(total)
{
    setObjectName(QStringLiteral("batchProgressPage"));
    auto *layout = new QVBoxLayout(this);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("statusLabel"));
    QFont larger = m_status->font();
    larger.setPointSizeF(larger.pointSizeF() * 1.2);
    m_status->setFont(larger);
    m_bar = new QProgressBar(this);
    // The bar's range is an int, so a total above INT_MAX is clamped; refresh clamps m_processed
    // the same way.
    m_bar->setRange(0, int(qMin<quint64>(total, INT_MAX)));
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("errorLabel"));
    m_showFailed = new QPushButton(tr("Show Failed Files…"), this);
    m_showFailed->setObjectName(QStringLiteral("showFailedButton"));
    layout->addWidget(m_status);
    layout->addWidget(m_bar);
    auto *errors = new QHBoxLayout;
    errors->addWidget(m_error);
    errors->addWidget(m_showFailed);
    errors->addStretch();
    layout->addLayout(errors);
    layout->addStretch(1);

    // The failed files, in a small window that goes at the next click elsewhere.
    m_popup = new QWidget(this, Qt::Popup);
    m_popup->setObjectName(QStringLiteral("failedFilesPopup"));
    // A click on the button that opened it only closes it.
    m_popup->setAttribute(Qt::WA_NoMouseReplay);
    auto *popupLayout = new QVBoxLayout(m_popup);
    m_failedList = new QTreeWidget(m_popup);
    m_failedList->setObjectName(QStringLiteral("failedFilesList"));
    // The unnamed third column holds each row's reveal button.
    m_failedList->setHeaderLabels({tr("File"), tr("Reason"), QString()});
    m_failedList->setRootIsDecorated(false);
    m_failedList->setAlternatingRowColors(true);
    m_failedList->header()->setStretchLastSection(false);
    m_failedList->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    m_failedList->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_failedList->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    popupLayout->addWidget(m_failedList);
    // The whole reason of the chosen row: reasons are sentences, too long for a column.
    auto *details = new QLabel(m_popup);
    details->setObjectName(QStringLiteral("failureDetails"));
    details->setWordWrap(true);
    details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    popupLayout->addWidget(details);
    popupLayout->addWidget(new QLabel(tr("Double-click a file to show it in its folder."), m_popup));
    // The reason is looked up by row in m_reasons; an item not in the list gives row -1 and clears
    // the text.
    connect(m_failedList, &QTreeWidget::currentItemChanged, details, [this, details](QTreeWidgetItem *item) {
        const int row = m_failedList->indexOfTopLevelItem(item);
        details->setText(row < 0 ? QString()
                                 : QStringLiteral("%1: %2").arg(m_failedList->topLevelItem(row)->text(0), m_reasons.value(row)));
    });
    connect(m_failedList, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem *item) { revealFailedFile(m_failedList->indexOfTopLevelItem(item)); });

    auto *buttons = new QHBoxLayout;
    m_complete = new QPushButton(tr("Back to Settings"), this);
    m_complete->setObjectName(QStringLiteral("completeButton"));
    m_complete->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(m_complete);
    layout->addLayout(buttons);
    connect(m_showFailed, &QPushButton::clicked, this, &KTBatchProcessingProgressController::displayFailedFilesList);
    connect(m_complete, &QPushButton::clicked, this, &KTBatchProcessingProgressController::didComplete);
    refresh();
}

QString KTBatchProcessingProgressController::status() const
{
    // The format's first argument is the processed count, the second the total.
    return done() ? tr(kDone) : tr(kStatusFormat).arg(m_processed).arg(m_total);
}

QString KTBatchProcessingProgressController::error() const
{
    if (m_failed.isEmpty())
        return QString();
    // The failure count is passed as the plural count, so the translation can pick singular or
    // plural.
    return tr(kFailedFormat, nullptr, int(m_failed.size()));
}

void KTBatchProcessingProgressController::reportProcessedFiles(quint64 count)
{
    // Read before adding, so doneChanged fires once when done() changes, not on every later
    // report.
    const bool wasDone = done();
    m_processed += count;
    refresh();
    if (done() != wasDone)
        emit doneChanged(done());
}

void KTBatchProcessingProgressController::reportFailureFor(const QUrl &file, const QString &reason)
{
    // A file reported twice gets one row and one reason, yet each report still counts as
    // processed.
    if (!m_failed.contains(file)) {
        m_failed << file;
        m_reasons << reason;
        auto *item = new QTreeWidgetItem(m_failedList, {QFileInfo(file.toLocalFile()).fileName(), reason});
        item->setToolTip(0, file.toLocalFile());
        item->setToolTip(1, reason);
        auto *reveal = new QToolButton(m_failedList);
        reveal->setText(tr("Show in Folder"));
        reveal->setAutoRaise(true);
        m_failedList->setItemWidget(item, 2, reveal);
        connect(reveal, &QToolButton::clicked, this,
                [this, item] { revealFailedFile(m_failedList->indexOfTopLevelItem(item)); });
        // The first failure becomes current so the details label shows its reason at once.
        if (!m_failedList->currentItem())
            m_failedList->setCurrentItem(item);
    }
    reportProcessedFiles(1);
}

void KTBatchProcessingProgressController::displayFailedFilesList()
{
    // A call while the popup is open hides it instead.
    if (m_popup->isVisible()) {
        m_popup->hide();
        return;
    }
    const QRect screen = m_showFailed->screen() ? m_showFailed->screen()->availableGeometry() : QRect();
    // At least 640 wide, or the page's width if wider, but never wider than the screen's available
    // width; with no screen, 640. A 500-wide page on a 1280 screen gives 640.
    const int wide = qMin(qMax(width(), 640), screen.isEmpty() ? 640 : screen.width());
    m_popup->resize(wide, m_popup->height());
    m_failedList->resizeColumnToContents(0);
    // The file column fits its names plus 12 pixels, but at most a third of the width: 213 of 640.
    m_failedList->setColumnWidth(0, qMin(m_failedList->columnWidth(0) + 12, wide / 3));
    // Laid out now so the row size hints below use the new column widths.
    m_popup->layout()->activate();
    int rowsHeight = 0;
    // Only the first 8 rows count toward the height; longer lists scroll.
    for (int row = 0; row < qMin(m_failedList->topLevelItemCount(), 8); ++row)
        rowsHeight += m_failedList->sizeHintForRow(row);
    // At least one line for an empty list, plus the header, four text lines for the details and
    // hint, and 52 pixels of spacing.
    const QSize size(wide, qMax(rowsHeight, fontMetrics().height()) + m_failedList->header()->sizeHint().height()
                               + 4 * fontMetrics().height() + 52);
    m_popup->resize(size);
    // Above the button when there is room on its screen, else below it.
    const QPoint top = m_showFailed->mapToGlobal(QPoint(0, 0));
    QPoint at(top.x(), top.y() - size.height());
    // Below the button only when placing it above would cross the screen's top.
    if (!screen.isEmpty() && at.y() < screen.top())
        at.setY(top.y() + m_showFailed->height());
    m_popup->move(at);
    platform::keepOnParentScreen(m_popup);
    m_popup->show();
}

QWidget *KTBatchProcessingProgressController::failedFilesPopup() const
{
    // Null while hidden, so a caller can tell whether the popup is showing.
    return m_popup->isVisible() ? m_popup : nullptr;
}

void KTBatchProcessingProgressController::revealFailedFile(int row)
{
    // Rows out of range, such as -1 for an item no longer in the list, are ignored.
    if (row >= 0 && row < m_failed.size())
        platform::revealInFileManager(m_failed.at(row));
}

void KTBatchProcessingProgressController::refresh()
{
    m_status->setText(status());
    m_bar->setValue(int(qMin<quint64>(m_processed, INT_MAX)));
    m_error->setText(error());
    m_error->setVisible(!m_failed.isEmpty());
    m_showFailed->setVisible(!m_failed.isEmpty());
    // Back to Settings stays disabled until every file is counted.
    m_complete->setEnabled(done());
}
