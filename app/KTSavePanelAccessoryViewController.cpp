/*
 * Drives the export options shown beside a save panel (format, quality, size rule, unit, width,
 * height, resolution) and an estimate of the exported file's size. The setters keep two views of
 * the size in step: m_width/m_height in the chosen unit and m_pixelWidth/m_pixelHeight in whole
 * pixels, with the other side following the aspect ratio unless the rule is Custom. Each setter
 * emits change signals that the connections made in loadView turn into widget refreshes. Each
 * change that alters the output calls restartDataOperation, which runs a
 * KTDataFromTemplateOperation on m_queue; its progress and result reach the main thread through
 * queued calls that act only while that run is still m_estimate.
 */
#include "app/KTSavePanelAccessoryViewController.h"

#include "design/KTTemplateRenderer.h"

#include "app/KTDesignDocumentInterface.h"
#include "design/KTDataFromTemplateOperation.h"
#include "design/KTTemplate.h"
#include "kit/VLValueAdditions.h"
#include "platform/codec/ExportFormat.h"
#include "platform/imaging/ImageProperties.h"
#include "platform/ui/SavePanel.h"
#include "platform/ui/WaitForWork.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QSlider>

#include <cmath>

using platform::ExportFormat;

// One estimate run, held both by m_estimate and by the worker task. The worker sets finished once
// main() returns; the finished callback sets reported, so the worker can tell an operation that
// ended silently from one that reported.
struct KTSavePanelAccessoryViewController::Estimate {
    std::shared_ptr<KTDataFromTemplateOperation> operation;
    std::atomic<bool> finished{false};
    std::atomic<bool> reported{false};
};

namespace {

// Pop-up items; the pop-up's index is stored as the size rule unchanged, so this order must match
// the rule values (OriginalSize first, Custom last).
const char *const kSizeRuleNames[] = {"Original Size", "Custom Proportional", "Custom"};
// The index in this list is the unit value the conversions switch on; any value they do not name
// counts as pixels.
const char *const kUnitNames[] = {"pixels", "inches", "cm", "mm"};

// Numbers as the fields show them: whole pixels, at most three decimals.
QString formatNumber(double value)
{
    return NSNumberVLExtras::shortDecimalString(value, 3);
}

// Accepts either decimal separator: "2,5" and "2.5" both read 2.5. Grouping separators fail, since
// "1,000.5" becomes "1.000.5".
std::optional<double> parseNumber(QString text)
{
    text = text.trimmed();
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = QLocale::c().toDouble(text, &ok);
    // Infinities and NaN are refused, so no such value reaches the size or dpi setters.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

// The counter exists from the start, so a progress callback never finds it null.
KTSavePanelAccessoryViewController::KTSavePanelAccessoryViewController(QObject *parent)
    : platform::ViewController(QString::fromLatin1(kNibName), parent)
    , m_lastProgress(std::make_shared<std::atomic<double>>(0.0))
{
}

KTSavePanelAccessoryViewController::~KTSavePanelAccessoryViewController()
{
    // Cancelling first lets a running encode stop early, so the wait below is short.
    cancelDataOperation();
    // The worker may still post to this object: wait for it before going.
    m_queue.waitForDoneQuietly();
}

// --- conversions ---

double KTSavePanelAccessoryViewController::floorToPixel(double value)
{
    // Non-finite input gives 0. A value within a relative 1e-9 of a whole number snaps to it, so
    // conversion error cannot cost a pixel: 299.9999999999 gives 300, while 299.6 floors to 299.
    if (!std::isfinite(value))
        return 0;
    const double nearest = std::round(value);
    if (std::fabs(value - nearest) <= 1e-9 * std::max(1.0, std::fabs(value)))
        return nearest;
    return std::floor(value);
}

// Pixels over dpi give inches, times 2.54 centimetres, times 25.4 millimetres: 600 px at 300 dpi
// is 2 in, 5.08 cm or 50.8 mm. setDpi keeps dpi positive, so the divisions are defined.
double KTSavePanelAccessoryViewController::convertFromPixelsTo(double pixels, int unit, double dpi)
{
    switch (unit) {
    case Inches:
        return pixels / dpi;
    case Centimetres:
        return pixels / dpi * 2.54;
    case Millimetres:
        return pixels / dpi * 25.4;
    default:
        return pixels;
    }
}

// The inverse, floored to whole pixels through floorToPixel: 5.08 cm at 300 dpi gives 600 px.
double KTSavePanelAccessoryViewController::convertToPixelsFrom(double value, int unit, double dpi)
{
    switch (unit) {
    case Inches:
        return floorToPixel(value * dpi);
    case Centimetres:
        return floorToPixel(value * dpi / 2.54);
    case Millimetres:
        return floorToPixel(value * dpi / 25.4);
    default:
        return floorToPixel(value);
    }
}

// Truncates only for the test, and in the current unit: 0.5 in becomes 1 in, 1.5 passes unchanged,
// and zero, negative or NaN give 1.
double KTSavePanelAccessoryViewController::validatedSize(double value)
{
    if (!std::isfinite(value) || static_cast<long long>(value) <= 0)
        return 1;
    return value;
}

// --- derived values ---

QStringList KTSavePanelAccessoryViewController::formatExtensions() const
{
    // The save panel's allowed file types, as set in setFileFormatIndex.
    return ExportFormat::forSavedIndex(m_fileFormatIndex).extensions;
}

QString KTSavePanelAccessoryViewController::formatUTI() const
{
    // The type handed to the estimate operation.
    return ExportFormat::forSavedIndex(m_fileFormatIndex).type;
}

bool KTSavePanelAccessoryViewController::showQuality() const
{
    // Only a valid saved index whose format has a quality setting shows the slider.
    return ExportFormat::isSavedIndex(m_fileFormatIndex) && ExportFormat::forSavedIndex(m_fileFormatIndex).hasQuality;
}

QSize KTSavePanelAccessoryViewController::exportImageSize() const
{
    // Floors each side. Non-finite, non-positive or values of 2e9 and above give 0, so the int
    // conversion cannot overflow.
    auto whole = [](double v) { return std::isfinite(v) && v > 0 && v < 2e9 ? int(std::floor(v)) : 0; };
    return QSize(whole(m_pixelWidth), whole(m_pixelHeight));
}

std::shared_ptr<KTTemplate> KTSavePanelAccessoryViewController::designForSizes() const
{
    // The represented document's template comes first, and m_theTemplate serves when there is
    // none. The dpi and quality setters write to this design, while restartDataOperation encodes
    // m_theTemplate.
    if (auto *document = KTDesignDocumentInterface::fromObject(representedObject().value<QObject *>()))
        return document->docTemplate();
    return m_theTemplate;
}

// --- setters that keep the sizes in step ---

void KTSavePanelAccessoryViewController::setWidth(double width)
{
    setSide(width, true);
}

void KTSavePanelAccessoryViewController::setHeight(double height)
{
    setSide(height, false);
}

void KTSavePanelAccessoryViewController::setSide(double length, bool isWidth)
{
    // References let one body serve both sides.
    double &side = isWidth ? m_width : m_height;
    double &pixelSide = isWidth ? m_pixelWidth : m_pixelHeight;
    side = length;
    pixelSide = convertToPixelsFrom(length, m_unitsPopUpIndex, m_dpi);
    // The other side follows only if the rule is not Custom and a usable ratio (width over height)
    // is known. setPreFramedImageSize leaves the ratio at 0 when it has no frame height.
    const bool proportional = m_imageSizePopUpIndex != Custom && m_aspectRatio > 0 && std::isfinite(m_aspectRatio);
    if (proportional) {
        // Ratio 1.5: width 300 gives height 200, and height 200 gives width 300.
        double other = isWidth ? length / m_aspectRatio : length * m_aspectRatio;
        // In pixels the following side is floored so its field shows a whole number; other units
        // keep fractions.
        if (m_unitsPopUpIndex == Pixels)
            other = floorToPixel(other);
        (isWidth ? m_height : m_width) = other;
        (isWidth ? m_pixelHeight : m_pixelWidth) = convertToPixelsFrom(other, m_unitsPopUpIndex, m_dpi);
    }
    // Emits the unit signal and the pixel signal of one side.
    auto announce = [this](bool width) {
        if (width) {
            emit widthChanged();
            emit pixelWidthChanged();
        } else {
            emit heightChanged();
            emit pixelHeightChanged();
        }
    };
    // The side set first, then the one that followed it.
    announce(isWidth);
    if (proportional)
        announce(!isWidth);
    // One restart per call, even when both sides moved.
    restartDataOperation();
}

void KTSavePanelAccessoryViewController::setPixelWidth(double pixels)
{
    // The floored pixels go back through setWidth, which derives m_pixelWidth again from the unit
    // value. floorToPixel's tolerance keeps that round trip from losing a pixel, and a
    // proportional height follows as well.
    m_pixelWidth = floorToPixel(pixels);
    setWidth(convertFromPixelsTo(m_pixelWidth, m_unitsPopUpIndex, m_dpi));
}

void KTSavePanelAccessoryViewController::setPixelHeight(double pixels)
{
    m_pixelHeight = floorToPixel(pixels);
    setHeight(convertFromPixelsTo(m_pixelHeight, m_unitsPopUpIndex, m_dpi));
}

void KTSavePanelAccessoryViewController::setUnitsPopUpIndex(int unit)
{
    // Stored before the conversions below, since setWidth converts with m_unitsPopUpIndex.
    m_unitsPopUpIndex = unit;
    emit unitsPopUpIndexChanged();
    // The pixel size survives a change of unit.
    const double pixelHeight = m_pixelHeight;
    // Re-expresses the width in the new unit: 600 px at 300 dpi turning to inches calls
    // setWidth(2).
    setWidth(convertFromPixelsTo(m_pixelWidth, unit, m_dpi));
    // Custom keeps its own height. Under OriginalSize an unchanged original height is set again
    // exactly, where the ratio-derived one may have been floored. Custom Proportional keeps the
    // height setWidth derived.
    if (m_imageSizePopUpIndex == Custom)
        setHeight(convertFromPixelsTo(pixelHeight, unit, m_dpi));
    else if (m_imageSizePopUpIndex == OriginalSize && pixelHeight == m_sizeBasedOnOriginal.height())
        applySizeBasedOnOriginal();
}

void KTSavePanelAccessoryViewController::setDpi(double dpi)
{
    // A photo without a resolution reads 0; every conversion divides by it.
    if (!std::isfinite(dpi) || dpi <= 0)
        dpi = kEmptiedDpi;
    // Kept even in pixel units, where no field's number depends on it.
    m_dpi = dpi;
    // Both axes get the same value in the design's metadata.
    if (const auto design = designForSizes()) {
        design->setMetadataValue(dpi, QString::fromLatin1(platform::ImageProperty::kDPIWidth));
        design->setMetadataValue(dpi, QString::fromLatin1(platform::ImageProperty::kDPIHeight));
    }
    emit dpiChanged();
    // In pixel units the fields already hold pixels, so nothing moves and no estimate restarts.
    if (m_unitsPopUpIndex == Pixels)
        return;
    // The physical size stays; the pixels follow.
    const double height = m_height;
    // Inches at 300 dpi: 2 in gives 600 px, and at 150 dpi 300 px. The height is saved first
    // because a proportional setPixelWidth moves it.
    setPixelWidth(convertToPixelsFrom(m_width, m_unitsPopUpIndex, m_dpi));
    if (m_imageSizePopUpIndex == Custom)
        setPixelHeight(convertToPixelsFrom(height, m_unitsPopUpIndex, m_dpi));
}

void KTSavePanelAccessoryViewController::setImageSizePopUpIndex(int rule)
{
    m_imageSizePopUpIndex = rule;
    emit imageSizePopUpIndexChanged();
    // The width and height fields' enabled state is refreshed on this signal.
    emit enableWidthHeightChanged();
    // Switching to a proportional rule leaves the height as it is until the next edit.
    if (rule == OriginalSize)
        applySizeBasedOnOriginal();
}

void KTSavePanelAccessoryViewController::setFileFormatIndex(int index)
{
    m_fileFormatIndex = index;
    emit fileFormatIndexChanged();
    emit showQualityChanged();
    // A save panel is attached only sometimes; without one the format is stored alone.
    if (m_savePanel)
        m_savePanel->setAllowedFileTypes(formatExtensions());
    restartDataOperation();
}

void KTSavePanelAccessoryViewController::setQuality(double quality)
{
    // Quality runs from 0 to 1; the slider sends its 0 to 100 value divided by 100.
    m_quality = quality;
    if (const auto design = designForSizes())
        design->setExportQuality(quality);
    emit qualityChanged();
    restartDataOperation();
}

void KTSavePanelAccessoryViewController::setFileSize(const QString &text)
{
    // Equal text emits nothing, so repeated "calculating" updates do not redraw the label.
    if (m_fileSize == text)
        return;
    m_fileSize = text;
    emit fileSizeChanged();
}

void KTSavePanelAccessoryViewController::setPreFramedImageSize(const QSizeF &size)
{
    // The size is kept as given (before framing).
    m_preFramedSize = size;
    // Without a design the rect stays empty, so the original size comes from an empty size and the
    // ratio is 0, which turns off proportional following.
    QRectF framed;
    if (const auto design = designForSizes())
        framed = design->finalRectFromStartRect(QRectF(QPointF(0, 0), size), true);
    m_sizeBasedOnOriginal = QSizeF(KTTemplateRenderer::wholePixelSize(framed.size()));
    // A framed 1200 × 800 gives ratio 1.5.
    m_aspectRatio = framed.height() != 0 ? framed.width() / framed.height() : 0;
    applySizeBasedOnOriginal();
}

void KTSavePanelAccessoryViewController::applySizeBasedOnOriginal()
{
    // Sets the width and, when proportional, a derived height that flooring may leave off by a
    // pixel.
    setPixelWidth(m_sizeBasedOnOriginal.width());
    // Under OriginalSize the exact original height replaces the derived one. Other rules keep the
    // derived one.
    if (m_imageSizePopUpIndex != OriginalSize || m_pixelHeight == m_sizeBasedOnOriginal.height())
        return;
    m_pixelHeight = m_sizeBasedOnOriginal.height();
    m_height = convertFromPixelsTo(m_pixelHeight, m_unitsPopUpIndex, m_dpi);
    emit heightChanged();
    emit pixelHeightChanged();
    restartDataOperation();
}

// An emptied field gets a fallback value; any other key is ignored.
void KTSavePanelAccessoryViewController::setNilValueForKey(const QString &key)
{
    if (key == QLatin1String("width"))
        setWidth(kEmptiedSize);
    else if (key == QLatin1String("height"))
        setHeight(kEmptiedSize);
    else if (key == QLatin1String("dpi"))
        setDpi(kEmptiedDpi);
}

void KTSavePanelAccessoryViewController::textFieldEdited(QLineEdit *field)
{
    // Rewrites the fields so the emptied one shows the fallback.
    if (field && field->text().trimmed().isEmpty())
        refreshFields();
}

// --- the estimate ---

void KTSavePanelAccessoryViewController::cancelDataOperation()
{
    // The lock matters because isCurrent reads m_estimate on the worker thread too.
    std::lock_guard lock(m_estimateLock);
    if (m_estimate && m_estimate->operation)
        m_estimate->operation->cancel();
}

void KTSavePanelAccessoryViewController::releaseDataOperation()
{
    std::lock_guard lock(m_estimateLock);
    // Drops only the controller's reference; the worker task holds its own until main() returns.
    // From here on isCurrent is false for the old run, so its queued results are dropped.
    m_estimate.reset();
}

bool KTSavePanelAccessoryViewController::isDataOperationInProgress() const
{
    std::lock_guard lock(m_estimateLock);
    // True from publication until the worker sets finished; false once released.
    return m_estimate && !m_estimate->finished.load();
}

void KTSavePanelAccessoryViewController::waitForDataOperation()
{
    // Polls through platform::waitForWork until no run is in progress or m_queue reports it is
    // done.
    platform::waitForWork([this] { return !isDataOperationInProgress() || m_queue.waitForDoneQuietly(0); }, 100);
}

void KTSavePanelAccessoryViewController::setSpinner(bool shown, double value)
{
    // Stored so loadView can restore the spinner when the view is built later.
    m_spinnerShown = shown;
    m_spinnerValue = value;
    if (m_progressSpinner) {
        m_progressSpinner->setVisible(shown);
        m_progressSpinner->setValue(int(std::lround(value)));
    }
    emit progressSpinnerChanged();
}

void KTSavePanelAccessoryViewController::restartDataOperation()
{
    // Cancel before release, so the old run still sees the cancel through its operation.
    cancelDataOperation();
    releaseDataOperation();

    setSpinner(true, 0);
    setFileSize(QString::fromLatin1(kCalculatingText));
    // A fresh counter per run, so a late progress call from an old run cannot raise the threshold
    // of the new one.
    auto lastProgress = std::make_shared<std::atomic<double>>(0.0);
    m_lastProgress = lastProgress;

    const QSize size = exportImageSize();
    // Eight times the pixel count, computed in double so a large size cannot overflow int: 10000 ×
    // 10000 gives 8e8.
    if (8.0 * double(size.width()) * double(size.height()) > kLargestEstimate) {
        setFileSize(QString::fromLatin1(kSkippedText));
        setSpinner(false, 0);
        return;
    }
    // The encode uses m_theTemplate alone, not the represented document's template.
    const std::shared_ptr<KTTemplate> design = m_theTemplate;
    if (!design || size.width() < KTDataFromTemplateOperation::kMinimumSide
        || size.height() < KTDataFromTemplateOperation::kMinimumSide) {
        // Nothing worth encoding: no number to show.
        setFileSize(QString::fromLatin1(kNoEstimateText));
        setSpinner(false, 0);
        return;
    }

    auto estimate = std::make_shared<Estimate>();
    std::weak_ptr<Estimate> weak = estimate;
    // True only while this run is still m_estimate. The weak pointer keeps the closure from
    // holding the run alive, and the lock lets either thread call it.
    auto isCurrent = [this, weak] {
        const auto alive = weak.lock();
        std::lock_guard lock(m_estimateLock);
        return alive && alive == m_estimate;
    };
    auto progress = [this, lastProgress, isCurrent](KTTemplate *, double percent) {
        // Small steps would flood the main thread.
        if (percent <= lastProgress->load() + kProgressStep)
            return;
        // The next report needs another full kProgressStep.
        lastProgress->store(percent);
        // The spinner is changed only on the main thread, through a queued call.
        QMetaObject::invokeMethod(
            this, [this, percent, isCurrent] {
                if (isCurrent())
                    setSpinner(true, percent);
            },
            Qt::QueuedConnection);
    };
    auto finished = [this, weak, isCurrent](KTDataFromTemplateOperation *operation) {
        // Computed on the worker; the main thread only shows the text.
        const std::optional<QByteArray> data = operation->imageData();
        const QString text = data ? NSStringVLAdditions::stringFromFileSize(quint64(data->size()))
                                  : QString::fromLatin1(kNoEstimateText);
        // Marks the run reported, so the worker posts no silent-end message as well.
        if (const auto alive = weak.lock())
            alive->reported = true;
        QMetaObject::invokeMethod(
            this, [this, text, isCurrent] {
                if (!isCurrent())
                    return;
                setFileSize(text);
                // Hides the spinner but keeps its last value.
                setSpinner(false, m_spinnerValue);
            },
            Qt::QueuedConnection);
    };
    estimate->operation = std::make_shared<KTDataFromTemplateOperation>(
        design, formatUTI(), QSizeF(size), [](KTTemplate *) { return false; }, progress, finished);
    {
        std::lock_guard lock(m_estimateLock);
        m_estimate = estimate;
    }
    // The task owns a shared reference, so the operation outlives a release made while it runs.
    m_queue.start([this, estimate, isCurrent] {
        estimate->operation->main();
        // A cancelled run says nothing, since a newer run has replaced it.
        const bool silent = !estimate->reported.load() && !estimate->operation->isCancelled();
        // Set after main() returns, which ends isDataOperationInProgress.
        estimate->finished = true;
        if (silent) {
            // An operation that gave up without a word still ends the wait.
            QMetaObject::invokeMethod(
                this, [this, isCurrent] {
                    if (!isCurrent())
                        return;
                    setFileSize(QString::fromLatin1(kNoEstimateText));
                    setSpinner(false, 0);
                },
                Qt::QueuedConnection);
        }
    });
}

// --- the view ---

QWidget *KTSavePanelAccessoryViewController::loadView()
{
    // Builds the grid in five rows. It sets the widgets from the current values at the end, since
    // signals emitted before now had no widgets to reach.
    auto *view = new QWidget;
    view->setObjectName(QString::fromLatin1(kNibName));
    auto *grid = new QGridLayout(view);
    grid->setContentsMargins(12, 8, 12, 8);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);

    auto label = [view](const QString &text) {
        auto *l = new QLabel(text, view);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    auto numberField = [view](const char *name) {
        auto *field = new QLineEdit(view);
        field->setObjectName(QString::fromLatin1(name));
        field->setAlignment(Qt::AlignRight);
        field->setMaximumWidth(90);
        return field;
    };

    m_formatPopUp = new QComboBox(view);
    m_formatPopUp->setObjectName(QStringLiteral("formatPopUp"));
    // The format pop-up lists every format that ExportFormat::all returns.
    for (const ExportFormat &format : ExportFormat::all())
        m_formatPopUp->addItem(format.name);
    m_qualityLabel = label(QStringLiteral("Quality:"));
    m_qualitySlider = new QSlider(Qt::Horizontal, view);
    m_qualitySlider->setObjectName(QStringLiteral("qualitySlider"));
    // Percent of quality: 0.85 shows as 85.
    m_qualitySlider->setRange(0, 100);
    m_qualitySlider->setMinimumWidth(140);
    m_qualityValueLabel = new QLabel(view);
    m_qualityValueLabel->setMinimumWidth(36);

    m_sizeRulePopUp = new QComboBox(view);
    m_sizeRulePopUp->setObjectName(QStringLiteral("sizeRulePopUp"));
    for (const char *name : kSizeRuleNames)
        m_sizeRulePopUp->addItem(QString::fromLatin1(name));
    m_unitsPopUp = new QComboBox(view);
    m_unitsPopUp->setObjectName(QStringLiteral("unitsPopUp"));
    for (const char *name : kUnitNames)
        m_unitsPopUp->addItem(QString::fromLatin1(name));

    m_widthField = numberField("widthField");
    m_heightField = numberField("heightField");
    m_dpiField = numberField("dpiField");
    m_sizeInPixelsTextField = new QLabel(view);
    m_sizeInPixelsTextField->setObjectName(QStringLiteral("sizeInPixelsTextField"));
    m_fileSizeLabel = new QLabel(view);
    m_fileSizeLabel->setObjectName(QStringLiteral("fileSizeLabel"));
    m_fileSizeLabel->setMinimumWidth(90);
    // A progress bar stands in for the spinner, fed percent values from 0 to 100.
    m_progressSpinner = new QProgressBar(view);
    m_progressSpinner->setObjectName(QStringLiteral("progressSpinner"));
    m_progressSpinner->setRange(0, 100);
    m_progressSpinner->setTextVisible(false);
    m_progressSpinner->setFixedSize(80, 10);

    // Row 0: format and quality.
    grid->addWidget(label(QStringLiteral("Format:")), 0, 0);
    grid->addWidget(m_formatPopUp, 0, 1);
    auto *qualityRow = new QHBoxLayout;
    qualityRow->addWidget(m_qualityLabel);
    qualityRow->addWidget(m_qualitySlider, 1);
    qualityRow->addWidget(m_qualityValueLabel);
    grid->addLayout(qualityRow, 0, 2, 1, 3);
    // Row 1: size rule and unit.
    grid->addWidget(label(QStringLiteral("Size:")), 1, 0);
    grid->addWidget(m_sizeRulePopUp, 1, 1);
    grid->addWidget(label(QStringLiteral("Units:")), 1, 2);
    grid->addWidget(m_unitsPopUp, 1, 3);
    // Row 2: width and height.
    grid->addWidget(label(QStringLiteral("Width:")), 2, 0);
    grid->addWidget(m_widthField, 2, 1, Qt::AlignLeft);
    grid->addWidget(label(QStringLiteral("Height:")), 2, 2);
    grid->addWidget(m_heightField, 2, 3, Qt::AlignLeft);
    // Row 3: resolution and the size in pixels.
    grid->addWidget(label(QStringLiteral("Resolution:")), 3, 0);
    auto *dpiRow = new QHBoxLayout;
    dpiRow->addWidget(m_dpiField);
    dpiRow->addWidget(new QLabel(QStringLiteral("dpi"), view));
    dpiRow->addStretch(1);
    grid->addLayout(dpiRow, 3, 1);
    grid->addWidget(m_sizeInPixelsTextField, 3, 2, 1, 3);
    // Row 4: the estimate.
    grid->addWidget(label(QStringLiteral("File size:")), 4, 0);
    auto *estimateRow = new QHBoxLayout;
    estimateRow->addWidget(m_fileSizeLabel);
    estimateRow->addWidget(m_progressSpinner);
    estimateRow->addStretch(1);
    grid->addLayout(estimateRow, 4, 1, 1, 4);
    grid->setColumnStretch(4, 1);

    // The user's choices go to the fields...
    connect(m_formatPopUp, &QComboBox::activated, this, [this](int index) {
        if (index != m_fileFormatIndex)
            setFileFormatIndex(index);
    });
    connect(m_sizeRulePopUp, &QComboBox::activated, this, [this](int index) {
        if (index != m_imageSizePopUpIndex)
            setImageSizePopUpIndex(index);
    });
    connect(m_unitsPopUp, &QComboBox::activated, this, [this](int index) {
        if (index != m_unitsPopUpIndex)
            setUnitsPopUpIndex(index);
    });
    // The tolerance keeps a slider echo of the same quality from restarting the estimate.
    auto qualityEdited = [this] {
        const double q = m_qualitySlider->value() / 100.0;
        if (std::fabs(q - m_quality) > 1e-9)
            setQuality(q);
    };
    connect(m_qualitySlider, &QSlider::valueChanged, this, [this, qualityEdited] {
        m_qualityValueLabel->setText(QStringLiteral("%1%").arg(m_qualitySlider->value()));
        // A drag encodes once, when it ends.
        if (!m_qualitySlider->isSliderDown())
            qualityEdited();
    });
    // A drag ends here and sends its final value once.
    connect(m_qualitySlider, &QSlider::sliderReleased, this, qualityEdited);
    // Each field goes through fieldEdited with the key setNilValueForKey expects.
    connect(m_widthField, &QLineEdit::editingFinished, this, [this] { fieldEdited(m_widthField, QStringLiteral("width")); });
    connect(m_heightField, &QLineEdit::editingFinished, this, [this] { fieldEdited(m_heightField, QStringLiteral("height")); });
    connect(m_dpiField, &QLineEdit::editingFinished, this, [this] { fieldEdited(m_dpiField, QStringLiteral("dpi")); });

    // ...and the fields' changes to the controls.
    connect(this, &KTSavePanelAccessoryViewController::fileFormatIndexChanged, view, [this] {
        // Blocked so setting the pop-up does not feed back as a user choice.
        const QSignalBlocker blocker(m_formatPopUp);
        // The stored index goes through ExportFormat, so the pop-up shows the matched format's
        // savedIndex.
        m_formatPopUp->setCurrentIndex(ExportFormat::forSavedIndex(m_fileFormatIndex).savedIndex);
    });
    connect(this, &KTSavePanelAccessoryViewController::imageSizePopUpIndexChanged, view, [this] {
        const QSignalBlocker blocker(m_sizeRulePopUp);
        m_sizeRulePopUp->setCurrentIndex(m_imageSizePopUpIndex);
    });
    connect(this, &KTSavePanelAccessoryViewController::unitsPopUpIndexChanged, view, [this] {
        const QSignalBlocker blocker(m_unitsPopUp);
        m_unitsPopUp->setCurrentIndex(m_unitsPopUpIndex);
    });
    connect(this, &KTSavePanelAccessoryViewController::showQualityChanged, view, [this] { refreshQuality(); });
    connect(this, &KTSavePanelAccessoryViewController::qualityChanged, view, [this] { refreshQuality(); });
    connect(this, &KTSavePanelAccessoryViewController::enableWidthHeightChanged, view, [this] { refreshFields(); });
    // Each value change rewrites all three fields.
    for (auto signal : {&KTSavePanelAccessoryViewController::widthChanged, &KTSavePanelAccessoryViewController::heightChanged,
                        &KTSavePanelAccessoryViewController::dpiChanged})
        connect(this, signal, view, [this] { refreshFields(); });
    for (auto signal : {&KTSavePanelAccessoryViewController::pixelWidthChanged,
                        &KTSavePanelAccessoryViewController::pixelHeightChanged})
        connect(this, signal, view, [this] { refreshPixelLabel(); });
    connect(this, &KTSavePanelAccessoryViewController::fileSizeChanged, view, [this] { refreshEstimate(); });

    // Initial sync, since signals emitted before this had no receivers.
    m_formatPopUp->setCurrentIndex(ExportFormat::forSavedIndex(m_fileFormatIndex).savedIndex);
    m_sizeRulePopUp->setCurrentIndex(m_imageSizePopUpIndex);
    m_unitsPopUp->setCurrentIndex(m_unitsPopUpIndex);
    refreshQuality();
    refreshFields();
    refreshPixelLabel();
    refreshEstimate();
    // Restores the spinner from the state setSpinner saved.
    setSpinner(m_spinnerShown, m_spinnerValue);
    return view;
}

void KTSavePanelAccessoryViewController::fieldEdited(QLineEdit *field, const QString &key)
{
    const QString text = field->text();
    // An empty field takes the fallback value for its key.
    if (text.trimmed().isEmpty()) {
        setNilValueForKey(key);
        textFieldEdited(field);
        return;
    }
    const std::optional<double> value = parseNumber(text);
    if (!value) {
        // The field keeps nothing unparsable.
        refreshFields(); // not a number: the last valid one comes back
        return;
    }
    // An unchanged value sets nothing and so restarts no estimate. Width and height are held to at
    // least 1, while setDpi checks its own value.
    if (key == QLatin1String("width")) {
        if (*value != m_width)
            setWidth(validatedSize(*value));
    } else if (key == QLatin1String("height")) {
        if (*value != m_height)
            setHeight(validatedSize(*value));
    } else if (*value != m_dpi) {
        setDpi(*value);
    }
    // Shows the value through formatNumber, whatever text was typed.
    refreshFields();
}

void KTSavePanelAccessoryViewController::refreshFields()
{
    // Returns early until loadView has built the widgets.
    if (!m_widthField)
        return;
    m_widthField->setText(formatNumber(m_width));
    m_heightField->setText(formatNumber(m_height));
    m_dpiField->setText(formatNumber(m_dpi));
    m_widthField->setEnabled(enableWidthHeight());
    m_heightField->setEnabled(enableWidthHeight());
}

void KTSavePanelAccessoryViewController::refreshQuality()
{
    if (!m_qualitySlider)
        return;
    {
        // Blocked so the slider's valueChanged does not call setQuality again.
        const QSignalBlocker blocker(m_qualitySlider);
        m_qualitySlider->setValue(int(std::lround(m_quality * 100.0)));
    }
    m_qualityValueLabel->setText(QStringLiteral("%1%").arg(m_qualitySlider->value()));
    const bool shown = showQuality();
    m_qualityLabel->setVisible(shown);
    m_qualitySlider->setVisible(shown);
    m_qualityValueLabel->setVisible(shown);
}

void KTSavePanelAccessoryViewController::refreshPixelLabel()
{
    if (!m_sizeInPixelsTextField)
        return;
    const QSize size = exportImageSize();
    // Shows the same floored sides the estimate encodes.
    m_sizeInPixelsTextField->setText(QStringLiteral("%1 × %2 pixels").arg(size.width()).arg(size.height()));
}

void KTSavePanelAccessoryViewController::refreshEstimate()
{
    if (m_fileSizeLabel)
        m_fileSizeLabel->setText(m_fileSize);
}
