#include "platform/imaging/ParallelRows.h"
#include "platform/render/ParallelPaint.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <random>

using platform::ParallelPaint;

namespace {

QImage noise(int w, int h, unsigned seed, bool opaque)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int a = opaque ? 255 : int(rng() % 256);
            line[x] = qPremultiply(qRgba(int(rng() % 256), int(rng() % 256), int(rng() % 256), a));
        }
    }
    return image;
}

// A painter set up as the design draws: y-up, anti-aliased, smooth pictures,
// a clip rect with fractional edges.
void prepare(QPainter &p, int height, QPainter::CompositionMode mode, double opacity)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.setWorldTransform(QTransform(1, 0, 0, -1, 0, height));
    p.setClipRect(QRectF(3.4, 7.52, 690.3, 583.7));
    p.setCompositionMode(mode);
    p.setOpacity(opacity);
}

// A mitred strip of tiles at their own size, shapes with fractional edges,
// the outline of an ellipse (thin lines, which Qt clips to the picture's
// edges and follows from there), the tile drawn upside down, a picture
// placed at whole pixels with its transform set outright, and curves
// across many bands and past the picture's top: a clip, a fill and a
// thick stroke.
void drawScene(QPainter &p, const QImage &tile, const QImage &group)
{
    QPainterPath wave;
    wave.moveTo(520.3, 700.2);
    wave.cubicTo(720.8, 520.4, 430.1, 300.7, 690.6, 110.3);
    wave.lineTo(560.2, 90.9);
    wave.quadTo(440.7, 400.1, 520.3, 700.2);
    QPainterPath oval;
    oval.addEllipse(QRectF(500.3, 180.6, 190.2, 490.9));
    p.save();
    p.setClipPath(oval, p.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    p.drawImage(QPointF(470, 300), tile);
    p.fillPath(wave, QColor(200, 40, 90, 170));
    p.restore();
    p.strokePath(wave, QPen(QColor(30, 160, 60, 200), 3.5));

    QPainterPath mitre;
    mitre.addPolygon(QPolygonF({QPointF(10, 10), QPointF(11, 10), QPointF(210, 209.4), QPointF(210, 420.6),
                                QPointF(11, 620), QPointF(10, 620)}));
    mitre.closeSubpath();
    p.save();
    p.setClipPath(mitre, p.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    for (int k = 0; k < 4; ++k) {
        p.save();
        const double start = 10 + 190.0 * k;
        p.translate(0, start + 190);
        p.scale(1, -1);
        p.drawImage(QRectF(10, 0, 200, 190), tile);
        p.restore();
    }
    p.restore();
    p.fillRect(QRectF(300.3, 100.6, 200.5, 81.2), QColor(20, 120, 220, 140));
    p.drawEllipse(QRectF(320.5, 250.25, 180, 130));
    p.drawImage(QRectF(480, 240, 200, 190), tile);
    p.save();
    p.setWorldTransform(QTransform());
    p.drawImage(QPointF(400, 300), group);
    p.restore();
}

// As many bands as machines of 1 to 8 cores and more make, and a few besides.
const int kBandCounts[] = {1, 2, 3, 4, 5, 6, 7, 8, 12, 13, 16};

struct Bands {
    explicit Bands(int bands) { ParallelPaint::setBandsForTesting(bands); }
    ~Bands() { ParallelPaint::setBandsForTesting(0); }
};

} // namespace

TEST(ParallelPaintBands, GiveThePixelsOfOnePainterInEveryModeAndNumberOfBands)
{
    const QImage background = noise(700, 640, 1, false);
    const QImage tile = noise(200, 190, 2, true);
    const QImage group = noise(250, 200, 3, false);
    // A picture scaled to fractional edges, over the scene.
    const QRectF scaled(230.3, 420.7, 333.3, 151.9);
    for (auto mode : {QPainter::CompositionMode_SourceOver, QPainter::CompositionMode_DestinationOut}) {
        for (double opacity : {1.0, 0.7}) {
            QImage one = background.copy();
            {
                QPainter p(&one);
                prepare(p, one.height(), mode, opacity);
                drawScene(p, tile, group);
                p.drawImage(scaled, tile);
            }
            for (int count : kBandCounts) {
                const Bands forced(count);
                QImage bands = background.copy();
                {
                    QPainter p(&bands);
                    prepare(p, bands.height(), mode, opacity);
                    ASSERT_TRUE(ParallelPaint::paint(p, QRect(0, 0, 700, 640), [&](QPainter &band) {
                        drawScene(band, tile, group);
                        band.drawImage(scaled, tile);
                    }));
                }
                EXPECT_TRUE(one == bands) << "mode " << int(mode) << " opacity " << opacity << " bands " << count;
            }
        }
    }
}

TEST(ParallelPaintBands, OnASerialThreadAreStripsOfTheTargetItselfUnderAnyClip)
{
    const QImage background = noise(700, 640, 1, false);
    const QImage tile = noise(200, 190, 2, true);
    const QImage group = noise(250, 200, 3, false);
    QPainterPath round;
    round.addEllipse(QRectF(20.5, 30.25, 600, 560));
    for (bool roundClip : {false, true}) {
        const auto setUp = [&](QPainter &p) {
            prepare(p, 640, QPainter::CompositionMode_SourceOver, 1.0);
            if (roundClip)
                p.setClipPath(round, Qt::IntersectClip);
        };
        QImage one = background.copy();
        {
            QPainter p(&one);
            setUp(p);
            drawScene(p, tile, group);
        }
        QImage strips = background.copy();
        {
            const platform::SerialRowsScope serial;
            QPainter p(&strips);
            setUp(p);
            ASSERT_TRUE(
                ParallelPaint::paint(p, QRect(0, 0, 700, 640), [&](QPainter &band) { drawScene(band, tile, group); }));
        }
        EXPECT_TRUE(one == strips) << "round clip " << roundClip;
    }
}

TEST(ParallelPaintBands, DeclineWhatTheyCannotHandOnExactly)
{
    // Bands without regard to the cores, so each refusal is for its own reason.
    const Bands forced(2);
    const QImage background = noise(600, 600, 4, true);
    auto paintsIn = [](QImage &image, const std::function<void(QPainter &)> &setup) {
        QPainter p(&image);
        p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        setup(p);
        return ParallelPaint::paint(p, image.rect(),
                                    [](QPainter &band) { band.fillRect(QRectF(0, 0, 600, 600), Qt::red); });
    };
    QImage image = background.copy();
    // A clip that is no rectangle.
    EXPECT_FALSE(paintsIn(image, [](QPainter &p) {
        QPainterPath round;
        round.addEllipse(QRectF(10, 10, 500, 500));
        p.setClipPath(round);
    }));
    // What Qt draws from the top of the clip: aliased edges, unsmoothed
    // pictures, a turn.
    EXPECT_FALSE(paintsIn(image, [](QPainter &p) { p.setRenderHint(QPainter::Antialiasing, false); }));
    EXPECT_FALSE(paintsIn(image, [](QPainter &p) { p.setRenderHint(QPainter::SmoothPixmapTransform, false); }));
    EXPECT_FALSE(paintsIn(image, [](QPainter &p) { p.rotate(30); }));
    // A picture of another pixel ratio.
    QImage retina = background.copy();
    retina.setDevicePixelRatio(2);
    EXPECT_FALSE(paintsIn(retina, [](QPainter &) {}));
    // Turned off.
    ParallelPaint::setEnabled(false);
    EXPECT_FALSE(paintsIn(image, [](QPainter &) {}));
    ParallelPaint::setEnabled(true);
    EXPECT_TRUE(image == background);
    // Too small to be worth the threads.
    QImage small = noise(100, 100, 5, true);
    const QImage smallBefore = small.copy();
    EXPECT_FALSE(paintsIn(small, [](QPainter &) {}));
    EXPECT_TRUE(small == smallBefore);
    // An area outside the picture: nothing to do, and nothing done.
    {
        QPainter p(&image);
        p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        EXPECT_TRUE(ParallelPaint::paint(p, QRect(700, 700, 50, 50),
                                         [](QPainter &band) { band.fillRect(QRectF(0, 0, 600, 600), Qt::red); }));
    }
    EXPECT_TRUE(image == background);
}
