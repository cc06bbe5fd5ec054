// What drawing a design costs beside the drawing itself: the probe that
// finds the least photo its frames show, and the pictures an export
// prepares for wide frames.
#include "FrameLayerTestSupport.h"
#include "MouldingTestSupport.h"

#include "design/KTColorMatLayer.h"
#include "design/KTMoldingFrameLayer.h"
#include "design/KTPreparedPictureCache.h"
#include "design/KTTemplateRenderer.h"
#include "design/VLImage.h"
#include "platform/TypeTable.h"
#include "platform/imaging/ImageDecoder.h"

#include <QScopeGuard>

using namespace frametest;

namespace {

std::shared_ptr<KTFrameLayer> mouldingLayer(double width)
{
    static Frame *frame = [] {
        Frame *f = newFrame(QStringLiteral("Moulding"), QStringLiteral("Costs"));
        setPicture(f, "Top Image", mouldingtest::markedPicture(160, 40, kFrameBrown, QColor(250, 250, 0)));
        saveLibrary();
        return f;
    }();
    auto layer = std::static_pointer_cast<KTMoldingFrameLayer>(KTFrameLayer::frameLayerFromFrame(frame));
    layer->setFrameWidth(width);
    return layer;
}

std::shared_ptr<KTFrameLayer> matLayer(double width)
{
    Frame *frame = newFrame(QStringLiteral("Color Mat"), QStringLiteral("Costs mat"));
    setColor(frame, KTColorMatLayer::kMatColorAttribute, QColor(236, 228, 210));
    auto mat = std::static_pointer_cast<KTColorMatLayer>(KTFrameLayer::frameLayerFromFrame(frame));
    for (auto set : {&KTColorMatLayer::setLeftWidth, &KTColorMatLayer::setRightWidth, &KTColorMatLayer::setTopWidth,
                     &KTColorMatLayer::setBottomWidth})
        (mat.get()->*set)(width);
    return mat;
}

std::shared_ptr<KTFrameLayer> shadowed(std::shared_ptr<KTFrameLayer> layer)
{
    layer->setDropShadow(true);
    return layer;
}

} // namespace

// A strip is probed as a shorter photo of its height, and any photo through
// the rows of its picture and the layers that may reach them: the verdicts
// are those of a probe drawing the whole design round the whole photo.
TEST(DesignDrawingCosts, APhotoIsJudgedTooSmallAsWhenDrawnWholeAt512Pixels)
{
    const std::vector<std::function<void(KTTemplate &)>> designs = {
        [](KTTemplate &d) { d.addTopmostFrameLayer(mouldingLayer(0.1)); },
        [](KTTemplate &d) { d.addTopmostFrameLayer(mouldingLayer(0.01)); },
        [](KTTemplate &d) {
            d.addTopmostFrameLayer(matLayer(0.15));
            d.addTopmostFrameLayer(shadowed(mouldingLayer(0.05)));
        },
        [](KTTemplate &d) {
            for (double width : {0.02, 0.4, 0.4})
                d.addTopmostFrameLayer(shadowed(mouldingLayer(width)));
        },
        [](KTTemplate &d) {
            d.addTopmostFrameLayer(mouldingLayer(0.005));
            d.addTopmostFrameLayer(shadowed(matLayer(0.01)));
            d.addTopmostFrameLayer(shadowed(mouldingLayer(0.4)));
        },
    };
    const QSize photos[] = {{60, 3},   {100, 5},  {200, 9},  {90, 8},    {5, 120},
                            {300, 14}, {240, 30}, {13, 200}, {300, 200}, {40, 60}};
    int tooSmall = 0;
    for (const auto &fill : designs) {
        for (const QSize &size : photos) {
            auto design = designWithPhoto(writePhoto(size.width(), size.height()));
            fill(*design);
            const std::optional<QSize> probed = KTTemplateRenderer::leastPhotoSizeShown(*design);
            EXPECT_EQ(probed, KTTemplateRenderer::leastPhotoSizeShown(*design, 1e9, true))
                << size.width() << "x" << size.height();
            tooSmall += probed.has_value();
        }
    }
    // Both verdicts are among them.
    EXPECT_GT(tooSmall, 0);
    EXPECT_LT(tooSmall, int(std::size(photos) * designs.size()));
}

// Mouldings round others as wide as they are cannot reach the photo: the
// probe prepares none of their sides.
TEST(DesignDrawingCosts, TheProbeLeavesOutLayersThatCannotReachThePhoto)
{
    const auto renderings = [](int mouldings) {
        auto design = designWithPhoto(writePhoto(300, 200));
        for (int i = 0; i < mouldings; ++i)
            design->addTopmostFrameLayer(mouldingLayer(KTMoldingFrameLayer::kMaxFrameWidth));
        const qint64 before = KTPreparedPictureCache::renderingsInProcess();
        KTTemplateRenderer::leastPhotoSizeShown(*design);
        return KTPreparedPictureCache::renderingsInProcess() - before;
    };
    const qint64 one = renderings(1);
    EXPECT_GT(one, 0);
    EXPECT_EQ(renderings(5), one);
}

// Five mouldings 0.4 wide prepare sides of more than the allowance of one
// layer: each layer keeps its own, so no side is prepared again band after
// band, alone or through a batch's cache shared by its files; all of them
// together keep no more than half the memory the machine has beside the rows.
TEST(DesignDrawingCosts, WideMouldingsPrepareEachSideOnceForAWholeExport)
{
    constexpr qint64 kAllowance = 32 << 20;
    const auto restored = qScopeGuard([saved = KTPreparedPictureCache::layerAllowance()] {
        platform::ImageDecoder::setMachineMemory(0);
        KTPreparedPictureCache::setLayerAllowance(saved);
    });
    KTPreparedPictureCache::setLayerAllowance(kAllowance);
    auto design = designWithPhoto(writePhoto(300, 200));
    for (int i = 0; i < 5; ++i)
        design->addTopmostFrameLayer(mouldingLayer(KTMoldingFrameLayer::kMaxFrameWidth));
    const QSize size = design->framedPixelSize();
    const qint64 limit = KTTemplateRenderer::preparedPicturesLimit(*design, size);
    ASSERT_GT(limit, kAllowance);
    const auto renderings = [&] {
        const qint64 before = KTPreparedPictureCache::renderingsInProcess();
        const QString out = testsupport::scratchFile(QStringLiteral("png"), QStringLiteral("wide"));
        EXPECT_TRUE(design->writeInBandsToURL(QUrl::fromLocalFile(out), QString::fromLatin1(platform::TypeTable::kPNG),
                                              QSizeF(size), nullptr, nullptr, nullptr, 512));
        return KTPreparedPictureCache::renderingsInProcess() - before;
    };
    EXPECT_EQ(renderings(), 5 * 4);
    {
        KTPreparedPictureCache shared(0);
        const KTPreparedPictureCache::Scope scope(&shared);
        EXPECT_EQ(renderings(), 5 * 4);
        EXPECT_EQ(shared.byteLimit(), limit);
        EXPECT_EQ(renderings(), 0) << "a second file of that size";
    }
    platform::ImageDecoder::setMachineMemory(limit / 2);
    EXPECT_LE(KTTemplateRenderer::preparedPicturesLimit(*design, size), limit / 4);
    EXPECT_GT(renderings(), 5 * 4);
}

// A moulding side the memory can't hold at its size (its picture a million
// times as long as it is high, 560 pixels wide) fails the export: it was
// written without that side.
TEST(DesignDrawingCosts, ASideWithoutMemoryToDrawItFailsTheExportRatherThanGoMissing)
{
    Frame *frame = newFrame(QStringLiteral("Moulding"), QStringLiteral("Endless"));
    QImage endless(1000000, 1, QImage::Format_RGB32);
    endless.fill(kFrameBrown);
    setPicture(frame, "Top Image", endless);
    saveLibrary();
    auto layer = std::static_pointer_cast<KTMoldingFrameLayer>(KTFrameLayer::frameLayerFromFrame(frame));
    layer->setFrameWidth(KTMoldingFrameLayer::kMaxFrameWidth);
    auto design = designWithPhoto(writePhoto(1400, 1400));
    design->addTopmostFrameLayer(layer);
    const QString out = testsupport::scratchFile(QStringLiteral("png"), QStringLiteral("endless"));
    platform::Error error;
    EXPECT_FALSE(design->writeInBandsToURL(QUrl::fromLocalFile(out), QString::fromLatin1(platform::TypeTable::kPNG),
                                           QSizeF(design->framedPixelSize()), nullptr, nullptr, &error));
    EXPECT_TRUE(error.description.contains(QLatin1String(VLImage::kNoMemoryToDrawText)))
        << error.description.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out));
}
