// What colour management adds to framing a CMYK photo, as a user runs it:
// `kantelo -template="Classic Walnut" -process photo.tif` on a CMYK TIFF
// without a profile of its own (so through the shipped press profile) and on
// its RGB twin of the same size, as processes, interleaved, medians. Twice:
// a small photo (800 x 600), whose cost is the transform's making, and a
// 12 MP one (4000 x 3000), whose cost is converting its pixels. Peak memory
// and processor time (which other programs' load sways less) are the
// child's own (/usr/bin/time). The result is the small CMYK photo's time
// over its twin's.
// KANTELO_BENCH_ROUNDS sets the rounds (9 by default, a third of them for
// the large pair). --quick: a 400 x 300 pair, one round.
#include "bench/Processes.h"
#include "bench/Profile.h"
#include "bench/Quick.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <tiffio.h>
#include <time.h>

namespace {


double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The inks of a smooth picture with some detail, and the colours its twin has.
void pixel(int x, int y, int w, int h, uchar cmyk[4])
{
    cmyk[0] = uchar(x * 255 / std::max(1, w - 1));
    cmyk[1] = uchar(y * 255 / std::max(1, h - 1));
    cmyk[2] = uchar(((x ^ y) & 63) * 2);
    cmyk[3] = uchar((x / 40 + y / 40) % 2 ? 50 : 0);
}

bool writePair(const QString &cmykPath, const QString &rgbPath, int w, int h)
{
    TIFF *t = TIFFOpen(QFile::encodeName(cmykPath).constData(), "w");
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    QImage twin(w, h, QImage::Format_RGB32);
    std::vector<uchar> row(size_t(w) * 4);
    bool ok = true;
    for (int y = 0; y < h && ok; ++y) {
        auto *line = reinterpret_cast<QRgb *>(twin.scanLine(y));
        for (int x = 0; x < w; ++x) {
            uchar *ink = &row[size_t(x) * 4];
            pixel(x, y, w, h, ink);
            const int k = 255 - ink[3];
            line[x] = qRgb((255 - ink[0]) * k / 255, (255 - ink[1]) * k / 255, (255 - ink[2]) * k / 255);
        }
        ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) == 1;
    }
    TIFFClose(t);
    return ok && twin.save(rgbPath, "TIFF");
}

struct Run {
    bool ok = false;
    double ms = 0;
    double cpuMs = 0;
    double peakMb = 0;
};

// Frames a fresh copy of `photo`; its time and the child's peak memory.
Run frame(const QString &program, const QString &photo, const QString &work)
{
    const QString copy = QDir(work).filePath(QStringLiteral("framed.") + QFileInfo(photo).suffix());
    const QString memory = QDir(work).filePath(QStringLiteral("memory.txt"));
    QFile::remove(copy);
    Run run;
    if (!QFile::copy(photo, copy))
        return run;
    const bench::Measured measured = bench::runMeasured(
        {program, QStringLiteral("-template=Classic Walnut"), QStringLiteral("-process"), copy}, memory);
    run.ms = measured.ms;
    run.ok = measured.status == 0;
    run.peakMb = measured.peakMb;
    run.cpuMs = measured.cpuMs;
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir root;
    const QDir base(root.path());
    bench::usePrivateProfile(base);
    const bool quick = bench::takeQuickFlag(argc, argv);
    QCoreApplication app(argc, argv);
    const QString program = bench::programUnderTest();
    if (program.isEmpty())
        return 1;
    int rounds = quick ? 1 : 9;
    if (qEnvironmentVariableIsSet("KANTELO_BENCH_ROUNDS"))
        rounds = std::max(1, qEnvironmentVariableIntValue("KANTELO_BENCH_ROUNDS"));
    const QString work = base.filePath(QStringLiteral("work"));

    struct Size {
        int w, h, rounds;
    };
    std::vector<Size> sizes = {{800, 600, rounds}, {4000, 3000, std::max(1, rounds / 3)}};
    if (quick)
        sizes = {{400, 300, 1}};
    double result = 0;
    bool first = true;
    for (const Size &size : sizes) {
        const QString cmyk = QDir(work).filePath(QStringLiteral("cmyk.tif"));
        const QString rgb = QDir(work).filePath(QStringLiteral("rgb.tif"));
        if (!writePair(cmyk, rgb, size.w, size.h)) {
            std::printf("the photos could not be written\n");
            return 1;
        }
        // The first run in the profile imports the designs: untimed.
        if (first && !frame(program, rgb, work).ok) {
            std::printf("the first run failed\n");
            return 1;
        }
        first = false;
        std::vector<double> cmykMs, rgbMs, cmykMb, rgbMb, cmykCpu, rgbCpu;
        for (int i = 0; i < size.rounds; ++i) {
            const Run c = frame(program, cmyk, work);
            const Run r = frame(program, rgb, work);
            if (!c.ok || !r.ok) {
                std::printf("a run failed (CMYK %d, RGB %d)\n", c.ok, r.ok);
                return 1;
            }
            cmykMs.push_back(c.ms);
            rgbMs.push_back(r.ms);
            cmykMb.push_back(c.peakMb);
            rgbMb.push_back(r.peakMb);
            cmykCpu.push_back(c.cpuMs);
            rgbCpu.push_back(r.cpuMs);
        }
        const double more = median(cmykMs) - median(rgbMs);
        std::printf("%d x %d, %d rounds: CMYK %.0f ms %.0f MB, RGB %.0f ms %.0f MB: %+.0f ms (%.2fx); "
                    "processor time %+.0f ms\n",
                    size.w, size.h, size.rounds, median(cmykMs), median(cmykMb), median(rgbMs), median(rgbMb), more,
                    median(cmykMs) / std::max(1.0, median(rgbMs)), median(cmykCpu) - median(rgbCpu));
        if (&size == &sizes.front())
            result = more;
    }
    std::printf("result: %.0f ms\n", result);
    return 0;
}
