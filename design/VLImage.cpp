/*
 * Holds one picture, either a PDF page, a decoded premultiplied ARGB bitmap or a shared on-demand
 * picture turned by a count of quarter turns, and draws it into the current DrawingContext with
 * its crop, rotation, opacity, colour filters and colour matching. Pictures come from a PDF, a
 * QImage, a bitmap or an archive, whose bytes are first written to a temporary folder so the
 * picture has a path. Drawing either puts the decoded pixels straight into the context
 * (drawUnscaledInRect) or builds a scaled rendering (newContextToDrawInRect), which screen drawing
 * keeps in m_cache and reuses while size, rotation, crop and filters stay the same. A thread-local
 * stack of PreparedCopies scopes, and the SharedReads scope, let drawings done inside them reuse
 * copies they already made. Every filter change sets m_filtersDirty so the next cached draw
 * renders again.
 */
#include "design/VLImage.h"

#include "design/BitmapHelpers.h"
#include "kit/ImageAdditions.h"
#include "platform/Log.h"
#include "platform/TypeTable.h"
#include "platform/WorkFailures.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedClassRegistry.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/imaging/BitmapTransform.h"
#include "platform/imaging/ImageDecoder.h"
#include "platform/imaging/PdfDocument.h"
#include "platform/imaging/PhotoRows.h"
#include "platform/imaging/PictureOnDemand.h"
#include "platform/render/DrawingContext.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cmath>
#include <mutex>

namespace {

// A rect of the picture as turned by `turns` clockwise quarter turns, given in
// the turned picture's pixels, mapped back to the unturned picture (w x h).
QRect unturnedRect(const QRect &r, int turns, int w, int h)
{
    // Clockwise turns map original (x, y) to turned (h-1-y, x); e.g. w=4, h=2, turns=1: the turned
    // picture's first column, QRect(0,0,1,4), maps back to QRect(0, 1, 4, 1), the original bottom
    // row.
    const int x0 = r.x();
    const int y0 = r.y();
    const int x1 = r.x() + r.width();
    const int y1 = r.y() + r.height();
    switch (turns) {
    case 1:
        return QRect(y0, h - x1, y1 - y0, x1 - x0);
    case 2:
        return QRect(w - x1, h - y1, x1 - x0, y1 - y0);
    case 3:
        return QRect(w - y1, x0, y1 - y0, x1 - x0);
    default:
        return r;
    }
}

// Under the default rounding mode ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4.
double roundHalfEven(double v)
{
    return std::nearbyint(v);
}

} // namespace

VLImage::VLImage()
{
    initCommon();
}

VLImage::~VLImage() = default;

void VLImage::initCommon()
{
    m_opacity = 1.0;
    // A rotation no real one equals, so the first rendering never takes the empty cache as
    // current.
    m_lastRotation = ~0u;
    m_lastSize = QSizeF();
    m_metadata = platform::ImageMetadata();
    m_colorSpace = QColorSpace();
    m_filters.clear();
    m_filters.reserve(4);
}

// --- construction ---

std::shared_ptr<VLImage> VLImage::initWithPDF(const QString &path)
{
    auto document = platform::PdfDocument::fromFile(path);
    // A path that does not open as a PDF gives no image.
    if (!document)
        return nullptr;
    return initWithPDFDocument(document);
}

std::shared_ptr<VLImage> VLImage::initWithPDFDocument(std::shared_ptr<platform::PdfDocument> document)
{
    // A document without pages gives no image; pageAsPhoto reads the page size as 72 units per
    // inch.
    if (!document || document->pageCount() < 1)
        return nullptr;
    std::shared_ptr<VLImage> image(new VLImage);
    image->m_isPDF = true;
    image->m_PDFRotationDegrees = 0;
    image->m_pdf = std::move(document);
    image->m_originalSize = image->m_pdf->pageSize();
    return image;
}

std::shared_ptr<VLImage> VLImage::initWithNSImage(const QImage &nsImage, unsigned rotate)
{
    std::shared_ptr<VLImage> image(new VLImage);
    // If the conversion gives no picture the image is still returned, with no bitmap and no size.
    const QImage cg = VLKit::newCGImage(nsImage);
    if (!cg.isNull())
        image->buildFromCGImage(cg, rotate);
    return image;
}

std::shared_ptr<VLImage> VLImage::initWithCGImage(const QImage &cgImage, const QUrl &originatedFrom, unsigned rotate,
                                                  const platform::ImageMetadata &known)
{
    std::shared_ptr<VLImage> image(new VLImage);
    const QString path = originatedFrom.toLocalFile();
    image->m_originalImageFilePath = path;
    image->m_originalImageFileName = QFileInfo(path).fileName();
    // Metadata passed in wins; otherwise it is read from the file, and without any metadata no
    // image is made, even for a valid picture.
    const platform::ImageMetadata properties = known.isNull() ? platform::ImageMetadata::fromFile(path) : known;
    if (properties.isNull())
        return nullptr;
    image->m_metadata = properties;
    if (!cgImage.isNull())
        image->buildFromCGImage(cgImage, rotate);
    return image;
}

std::shared_ptr<VLImage> VLImage::initWithBitmapContext(const QImage &bitmap)
{
    std::shared_ptr<VLImage> image(new VLImage);
    // The drawing code offsets rows by four bytes per pixel, so the bitmap is kept premultiplied
    // ARGB32.
    image->m_bitmap = bitmap.format() == QImage::Format_ARGB32_Premultiplied
                          ? bitmap
                          : bitmap.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    image->m_originalSize = QSizeF(image->m_bitmap.size());
    image->m_colorSpace = image->m_bitmap.colorSpace();
    return image;
}

std::shared_ptr<VLImage> VLImage::initWithCoder(const QVariantMap &archive)
{
    // Both the name and the data keys must be present, else no image is made.
    if (!archive.contains(QLatin1String(kFileDataKey)) || !archive.contains(QLatin1String(kFileNameKey)))
        return nullptr;
    std::shared_ptr<VLImage> image(new VLImage);
    if (!image->loadArchived(archive.value(QLatin1String(kFileNameKey)).toString(),
                             archive.value(QLatin1String(kFileDataKey)).toByteArray()))
        return nullptr;
    return image;
}

bool VLImage::loadArchived(const QString &archivedName, const QByteArray &data)
{
    // The archived name is untrusted: only its last component, and only a safe one.
    QString name = QFileInfo(archivedName).fileName();
    // An unsafe or empty last component is replaced, so the copy always lands inside the temporary
    // folder.
    if (!platform::isSafeFileName(name))
        name = QStringLiteral("image");

    // Shared with every copyForRendering copy, so the written file stays on disk while any of them
    // lives.
    auto folder = std::make_shared<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kantelo-image-XXXXXXXXX"));
    if (!folder->isValid())
        return false;
    const QString path = QDir(folder->path()).filePath(name);
    QSaveFile file(path);
    // QSaveFile writes aside and renames only on commit; any failed step returns before a member
    // is set.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.flush() || !file.commit())
        return false;

    m_originalImageFilePath = path;
    m_originalImageFileName = name;
    m_originalImageFileData = data;
    m_temporaryFolder = folder;
    // Decoded from the bytes in memory; the copy only gives the picture a path.
    if (loadFromData(data, false, path))
        return true;
    // Dropping this holder lets the folder and its copy go once no other holder keeps it.
    m_temporaryFolder.reset();
    m_originalImageFilePath.clear();
    return false;
}

QStringList VLImage::archiveClassNames() const
{
    return {QStringLiteral("VLImage"), QStringLiteral("NSObject")};
}

void VLImage::encode(platform::KeyedArchiver &coder) const
{
    // Byte arrays go in as data and everything else as strings; an empty list encodes no keys at
    // all.
    for (const auto &[key, value] : encodeWithCoder()) {
        if (value.typeId() == QMetaType::QByteArray)
            coder.encodeData(value.toByteArray(), key);
        else
            coder.encodeString(value.toString(), key);
    }
}

void VLImage::decode(platform::KeyedUnarchiver &coder)
{
    const QByteArray data = coder.decodeDataForKey(QLatin1String(kFileDataKey));
    const QString name = coder.decodeStringForKey(QLatin1String(kFileNameKey));
    // Either key missing leaves the object empty; neither this nor a failed load is reported to
    // the coder.
    if (data.isNull() || name.isNull())
        return;
    loadArchived(name, data);
}

void VLImage::registerArchiveClass()
{
    // call_once registers the factory a single time even when several threads get here together.
    static std::once_flag once;
    std::call_once(once, [] {
        platform::KeyedClassRegistry::shared().registerClass(QStringLiteral("VLImage"), [] {
            return std::static_pointer_cast<platform::Coding>(std::shared_ptr<VLImage>(new VLImage));
        });
    });
}

std::vector<std::pair<QString, QVariant>> VLImage::encodeWithCoder() const
{
    // With no data or no name nothing is encoded, so initWithCoder on that archive returns no
    // image.
    if (m_originalImageFileData.isEmpty()) {
        platform::logLine(QStringLiteral("VLImage: No Data for image %1").arg(m_originalImageFileName));
        return {};
    }
    if (m_originalImageFileName.isEmpty()) {
        platform::logLine(QStringLiteral("VLImage: No image name"));
        return {};
    }
    return {{QLatin1String(kFileNameKey), m_originalImageFileName}, {QLatin1String(kFileDataKey), m_originalImageFileData}};
}

std::shared_ptr<VLImage> VLImage::imageRotatedBy(unsigned quarterTurns) const
{
    if (m_isPDF) {
        // The turn is set from the document's own page, not added to this image's PDF rotation;
        // only 1 to 3 give 90, 180 or 270 degrees, and 0 or 4 and above give none.
        auto image = initWithPDFDocument(m_pdf);
        if (image)
            image->setPDFRotationDegrees(quarterTurns >= 1 && quarterTurns <= 3 ? int(90 * quarterTurns) : 0);
        return image;
    }
    if (m_onDemand) {
        // The same pixels, turned as they are drawn: no second picture is held.
        std::shared_ptr<VLImage> image(new VLImage);
        image->m_onDemand = m_onDemand;
        // Turns add up modulo four: a base of 3 turned by 2 gives 1.
        image->m_baseTurns = (m_baseTurns + quarterTurns) % 4;
        // Odd turns swap width and height.
        image->m_originalSize = quarterTurns % 2 ? m_originalSize.transposed() : m_originalSize;
        image->m_colorSpace = m_colorSpace;
        return image;
    }
    const auto turn = [&] {
        // Turning reads every row, so all rows are made available first.
        platform::PhotoRows::needAllOf(m_bitmap);
        return initWithBitmapContext(
            VLW_vImage::VLW_vImageRotateContext(m_bitmap, VLW_vImage::vImageRotationForQuarterTurns(quarterTurns)));
    };
    // Inside a SharedReads scope each bitmap is turned once per turn count, keyed by its cacheKey;
    // callers get a copyForRendering of it so the turned pixels are shared while each caller's
    // filters and crop are its own.
    SharedReads *shared = SharedReads::current();
    if (!shared || m_bitmap.isNull())
        return turn();
    std::shared_ptr<VLImage> &turned = shared->m_turned[qMakePair(m_bitmap.cacheKey(), quarterTurns)];
    if (!turned)
        turned = turn();
    return turned->copyForRendering();
}

std::shared_ptr<VLImage> VLImage::pageAsPhoto(platform::Error *error) const
{
    if (!m_pdf)
        return nullptr;
    const auto pixelsAt = [this](double dpi) {
        // Page units are taken at 72 per inch, never below one pixel: 612 x 792 at 144 dpi gives
        // 1224 x 1584.
        return QSize(std::max(1, int(std::lround(m_originalSize.width() * dpi / 72))),
                     std::max(1, int(std::lround(m_originalSize.height() * dpi / 72))));
    };
    double dpi = kPhotoDpi;
    // Lowers the resolution by a fifth each step, never under 72, until the page fits in memory;
    // e.g. from 200 dpi: 160, 128, 102, 82, then 72.
    while (dpi > 72 && !platform::ImageDecoder::fitsInMemory(pixelsAt(dpi)))
        dpi = std::max(72.0, std::round(dpi * 0.8));
    // Asked again with the error so a caller learns why even the last resolution did not fit.
    if (!platform::ImageDecoder::fitsInMemory(pixelsAt(dpi), error))
        return nullptr;
    QImage page = m_pdf->render(pixelsAt(dpi), m_PDFRotationDegrees);
    if (page.isNull()) {
        platform::setError(error, QStringLiteral("The PDF page could not be drawn."));
        return nullptr;
    }
    {
        QPainter paper(&page);
        // DestinationOver paints white only beneath what the page left transparent, giving it
        // paper without covering its content; the painter ends before the page is used.
        paper.setCompositionMode(QPainter::CompositionMode_DestinationOver);
        paper.fillRect(page.rect(), Qt::white);
    }
    page.setColorSpace(QColorSpace(QColorSpace::SRgb));
    std::shared_ptr<VLImage> photo = initWithBitmapContext(page);
    photo->m_originalImageFilePath = m_originalImageFilePath;
    photo->m_originalImageFileName = m_originalImageFileName;
    photo->m_originalImageFileData = m_originalImageFileData;
    // The photo gets metadata even when the PDF had none, and its resolution is the one rendered
    // at so its physical size stays the page's.
    photo->m_metadata = m_metadata.isNull() ? platform::ImageMetadata::fromData({}) : m_metadata;
    photo->m_metadata.setResolution(dpi, dpi);
    return photo;
}

std::shared_ptr<VLImage> VLImage::copyForRendering() const
{
    std::shared_ptr<VLImage> copy(new VLImage);
    // Filters are rebuilt from their names and values so the copy's filter objects are separate;
    // empty entries are dropped.
    for (const auto &filter : m_filters) {
        if (!filter)
            continue;
        auto f = platform::ColorFilter::filterWithName(filter->name());
        const QVariantMap values = filter->values();
        for (auto it = values.begin(); it != values.end(); ++it)
            f->setValue(it.key(), it.value());
        copy->m_filters.push_back(f);
    }
    // The cache and the last drawn size are not copied; marking the filters dirty makes the copy's
    // first cached draw render for itself.
    copy->m_filtersDirty = true;
    copy->m_pdf = m_pdf;
    copy->m_isPDF = m_isPDF;
    copy->m_PDFRotationDegrees = m_PDFRotationDegrees;
    copy->m_opacity = m_opacity;
    copy->m_colorSpace = m_colorSpace;
    copy->m_metadata = m_metadata;
    copy->m_rotation = m_rotation;
    copy->m_originalImageFilePath = m_originalImageFilePath;
    copy->m_bitmap = m_bitmap;
    copy->m_onDemand = m_onDemand;
    copy->m_baseTurns = m_baseTurns;
    copy->m_originalImageFileName = m_originalImageFileName;
    copy->m_originalImageFileData = m_originalImageFileData;
    copy->m_originalSize = m_originalSize;
    copy->m_crop = m_crop;
    copy->m_temporaryFolder = m_temporaryFolder;
    return copy;
}

void VLImage::buildFromCGImage(const QImage &image, unsigned turns)
{
    // The size is taken after turning, so m_originalSize already reflects the turns.
    const QImage rgb = VLW_vImage::VLW_vImageCreateRGBContextFromImage(image);
    m_bitmap = VLW_vImage::VLW_vImageRotateContext(rgb, VLW_vImage::vImageRotationForQuarterTurns(turns));
    m_colorSpace = m_bitmap.colorSpace();
    m_originalSize = QSizeF(m_bitmap.size());
}

platform::ImageMetadata VLImage::expandImageMetadata(const platform::ImageMetadata &properties, const QString &path)
{
    platform::ImageMetadata out = properties;
    out.expandWithAttributesOfItemAtPath(path);
    return out;
}

// --- drawing ---

namespace {
// The innermost PreparedCopies scope on this thread; each scope links to the one around it, so
// scopes must end in the reverse order they began.
thread_local VLImage::PreparedCopies *t_preparedCopies = nullptr;

QByteArray copyKey(const VLImage *image, char kind, std::initializer_list<double> values)
{
    // The kind byte, this object's address and each value's raw bytes: 's' with four values makes
    // 1 + 8 + 32 = 41 bytes on a 64-bit build, so two images never share a key.
    QByteArray key(1, kind);
    const quintptr at = quintptr(image);
    key.append(reinterpret_cast<const char *>(&at), sizeof at);
    for (double v : values)
        key.append(reinterpret_cast<const char *>(&v), sizeof v);
    return key;
}
} // namespace

VLImage::PreparedCopies::PreparedCopies()
    : m_previous(t_preparedCopies)
{
    t_preparedCopies = this;
}

VLImage::PreparedCopies::~PreparedCopies()
{
    t_preparedCopies = m_previous;
}

VLImage::PreparedCopies *VLImage::PreparedCopies::current()
{
    return t_preparedCopies;
}

void VLImage::drawInRect(const QRectF &rect, bool skipCache)
{
    // An export first tries drawing the decoded pixels directly and falls back when that declines.
    if (skipCache && drawUnscaledInRect(rect))
        return;
    // Only skipping drawings use prepared copies; without a scope every such draw renders again.
    PreparedCopies *copies = skipCache ? PreparedCopies::current() : nullptr;
    if (!copies) {
        QImage context = newContextToDrawInRect(rect, skipCache);
        // Screen drawing is matched later, in drawCGLayerInRect, so the cache itself stays
        // unmatched.
        if (skipCache)
            context = matchedToCurrentContext(std::move(context));
        drawImage(context, rect, skipCache);
        return;
    }
    // Keyed by the drawn rect, so bands drawing the same image in the same rect reuse one
    // rendering.
    const QByteArray key = copyKey(this, 's', {rect.x(), rect.y(), rect.width(), rect.height()});
    QImage context = copies->find(key);
    if (context.isNull()) {
        context = matchedToCurrentContext(newContextToDrawInRect(rect, skipCache));
        copies->keep(key, context);
    }
    drawImage(context, rect, skipCache);
}

bool VLImage::drawUnscaledInRect(const QRectF &rect)
{
    // An export draws the picture straight from its decoded pixels when it
    // is drawn at its own size or larger: a scaled copy would be a second,
    // larger picture in memory for the same bilinear result. Pictures drawn
    // much smaller go through the area-averaging scaler instead.
    platform::DrawingContext *dc = platform::DrawingContext::current();
    // Needs a current context and a bitmap; PDF pages always take the rendering path.
    if (!dc || m_isPDF)
        return false;
    const QImage bitmap = pixels();
    if (bitmap.isNull())
        return false;
    const int turns = int(m_rotation % 4);
    const int bw = bitmap.width();
    const int bh = bitmap.height();
    // Width and height as turned, which is what the crop fractions refer to.
    const int w = turns % 2 ? bh : bw;
    const int h = turns % 2 ? bw : bh;
    // Crop fractions of the turned sides: w = 1000 with left 0.1 and right 0.2 gives x 100, width
    // 700.
    const QRect part = QRect(int(roundHalfEven(m_crop.left * w)), int(roundHalfEven(m_crop.top * h)),
                             int(roundHalfEven((1 - m_crop.left - m_crop.right) * w)),
                             int(roundHalfEven((1 - m_crop.top - m_crop.bottom) * h)))
                           .intersected(QRect(0, 0, w, h));
    const QSizeF s = scaleSize(rect.size());
    const int sw = s.width() > 0 ? int(s.width()) : 0;
    const int sh = s.height() > 0 ? int(s.height()) : 0;
    // Declines when the drawn size is under three quarters of the visible part on either side: a
    // 1000-pixel part drawn at 700 gives 2800 < 3000 and falls back, at 750 it draws here.
    if (part.isEmpty() || sw <= 0 || sh <= 0 || sw * 4 < part.width() * 3 || sh * 4 < part.height() * 3)
        return false;

    // The visible part as a picture of its own: a view of the decoded pixels
    // when it needs no turning or filtering, else a prepared copy at the
    // picture's own size (never at the larger drawn size). The whole picture
    // is the picture itself, which keeps its key for what the drawing finds
    // out about it once (its clear middle) from band to band.
    const QRect source = unturnedRect(part, turns, bw, bh);
    // A view on the decoded rows with their own stride, made without copying, which is valid only
    // while bitmap is held.
    QImage picture = source == bitmap.rect()
                         ? bitmap
                         : QImage(bitmap.constBits() + qsizetype(source.y()) * bitmap.bytesPerLine()
                                      + qsizetype(source.x()) * 4,
                                  source.width(), source.height(), bitmap.bytesPerLine(), bitmap.format());
    const platform::ColorMatch *match = dc->colorMatch().get();
    const bool matching = match && match->needsMatching(m_colorSpace);
    // The view can be drawn as it is only when nothing has to turn, filter or match it.
    const bool copied = turns != 0 || !m_filters.empty() || matching;
    if (copied) {
        // A copy reads every row of it.
        if (!platform::PhotoRows::needAllOf(bitmap))
            return false;
        PreparedCopies *copies = PreparedCopies::current();
        // The key holds the source rect and turns, so bands drawing the same part share one
        // prepared copy.
        const QByteArray key = copyKey(this, 'u', {double(source.x()), double(source.y()), double(source.width()),
                                                   double(source.height()), double(turns)});
        QImage prepared = copies ? copies->find(key) : QImage();
        if (prepared.isNull()) {
            if (turns != 0)
                prepared = platform::BitmapTransform::rotateClockwise(picture, turns);
            else
                prepared = m_filters.empty() ? picture : picture.copy(); // matching copies it itself
            if (prepared.isNull())
                return false;
            if (prepared.format() != QImage::Format_ARGB32_Premultiplied)
                prepared.convertTo(QImage::Format_ARGB32_Premultiplied);
            // Filters work in place, which is why an unturned picture is copied before them.
            if (!m_filters.empty())
                platform::ColorFilter::applyChain(m_filters, prepared);
            if (matching)
                prepared = match->picture(std::move(prepared), m_colorSpace);
            if (prepared.isNull())
                return false;
            if (copies)
                copies->keep(key, prepared);
        }
        picture = prepared;
    }
    ++m_renderCount;
    // Saving and restoring keeps this image's opacity from reaching later drawing.
    dc->saveGState();
    dc->setOpacity(m_opacity);
    dc->drawImage(rect, picture);
    dc->restoreGState();
    // A band draws the picture once: the rows the next band does not reach
    // are not held while the rest of this one is drawn.
    if (const std::shared_ptr<platform::PhotoRows> rows = copied ? nullptr : platform::PhotoRows::of(bitmap))
        rows->drawnInBand();
    return true;
}

void VLImage::drawCachedInRect(const QRectF &rect)
{
    // Any existing cache is drawn scaled to the rect, whatever size it was made at; a render
    // happens only when there is none.
    if (!m_cache.isNull())
        drawCGLayerInRect(rect);
    else
        drawInRect(rect, false);
}

QImage VLImage::newContextToDrawInRect(const QRectF &rect, bool skipCache)
{
    // A skipping rendering records its size too but leaves no cache: only a
    // cache that exists can stand in for the rendering.
    if (!skipCache && !m_cache.isNull() && !m_filtersDirty && m_lastSize == rect.size()
        && m_lastRotation == m_rotation && m_lastCrop == m_crop)
        return {};
    // The new state is recorded before rendering, so a failed rendering is not retried until
    // something changes.
    m_filtersDirty = false;
    m_lastSize = rect.size();
    m_lastRotation = m_rotation;
    m_lastCrop = m_crop;
    ++m_renderCount;

    // The rendering is made at device pixels, not at the rect's logical size.
    const QSizeF s = scaleSize(rect.size());
    QImage context;
    if (m_isPDF) {
        context = newBitmapContextFromPDFOfSize(rect.size(), m_rotation);
    } else {
        const QImage bitmap = pixels();
        // Scaling reads every row, so a picture whose rows cannot all be had renders nothing.
        if (bitmap.isNull() || !platform::PhotoRows::needAllOf(bitmap))
            return {};
        const int turns = int(m_rotation % 4);
        const int bw = bitmap.width();
        const int bh = bitmap.height();
        const int w = turns % 2 ? bh : bw;
        const int h = turns % 2 ? bw : bh;
        QRect part(int(roundHalfEven(m_crop.left * w)), int(roundHalfEven(m_crop.top * h)),
                   int(roundHalfEven((1 - m_crop.left - m_crop.right) * w)), int(roundHalfEven((1 - m_crop.top - m_crop.bottom) * h)));
        part = part.intersected(QRect(0, 0, w, h));
        const int sw = s.width() > 0 ? int(s.width()) : 0;
        const int sh = s.height() > 0 ? int(s.height()) : 0;
        if (part.isEmpty() || sw <= 0 || sh <= 0)
            return {};
        // Crop and scale the unturned picture, then turn only the small result.
        const QRect source = unturnedRect(part, turns, bw, bh);
        // For odd turns the scale target is swapped so the turned result has the device size:
        // turns 1, 300 x 200 scales to 200 x 300 and turns to 300 x 200.
        const QImage scaled = VLW_vImage::VLW_vImageScaleContextRect(bitmap, false, QRectF(source),
                                                                     turns % 2 ? sh : sw, turns % 2 ? sw : sh);
        context = VLW_vImage::VLW_vImageRotateContext(scaled, VLW_vImage::vImageRotationForQuarterTurns(unsigned(turns)));
        // No memory for it: the render that asked draws without it, and can tell.
        if (context.isNull()) {
            if (const std::shared_ptr<platform::WorkFailures> failures = platform::WorkFailures::current())
                failures->add(platform::describedError(QString::fromLatin1(kNoMemoryToDrawText)));
        }
    }
    // An empty rendering or an empty filter chain returns as it is.
    if (context.isNull() || m_filters.empty())
        return context;
    // The rendering is ours alone; the filters work on it in place.
    platform::ColorFilter::applyChain(m_filters, context);
    return context;
}

void VLImage::drawImage(const QImage &context, const QRectF &rect, bool skipCache)
{
    platform::DrawingContext *dc = platform::DrawingContext::current();
    // A skipping draw uses only the rendering passed in and never touches the cache.
    if (skipCache) {
        if (!dc || context.isNull())
            return;
        dc->saveGState();
        dc->setOpacity(m_opacity);
        dc->drawImage(rect, context);
        dc->restoreGState();
        return;
    }
    // A null rendering keeps the old cache, whether it was reused on purpose or rendering failed.
    if (!context.isNull())
        m_cache = context;
    if (!m_cache.isNull())
        drawCGLayerInRect(rect);
}

void VLImage::drawCGLayerInRect(const QRectF &rect)
{
    platform::DrawingContext *dc = platform::DrawingContext::current();
    if (!dc || m_cache.isNull())
        return;
    // Opacity is set back to 1.0 afterwards rather than restoring the earlier state.
    dc->setOpacity(m_opacity);
    // The screen's cache stays as it is; a context in another colour space gets a matched copy.
    dc->drawImage(rect, matchedToCurrentContext(m_cache));
    dc->setOpacity(1.0);
}

QImage VLImage::matchedToCurrentContext(QImage picture) const
{
    const platform::DrawingContext *dc = platform::DrawingContext::current();
    // With no colour match in the context the picture is drawn unchanged.
    if (!dc || !dc->colorMatch())
        return picture;
    return dc->colorMatch()->picture(std::move(picture), m_colorSpace);
}

QImage VLImage::bitmapCtx() const
{
    // On-demand pictures are turned afresh for each call.
    if (m_onDemand)
        return pixels();
    // Whoever takes the picture may read any row of it.
    platform::PhotoRows::needAllOf(m_bitmap);
    return m_bitmap;
}

QImage VLImage::pixels() const
{
    if (!m_onDemand)
        return m_bitmap;
    // Turned for the drawing that asks, and let go with it.
    return VLW_vImage::VLW_vImageRotateContext(m_onDemand->picture(),
                                               VLW_vImage::vImageRotationForQuarterTurns(m_baseTurns));
}

qint64 VLImage::pixelsKey() const
{
    // Each on-demand source gets a key per turn count: key 7 gives 28, 27, 26 or 25 for 0 to 3
    // turns.
    return m_onDemand ? m_onDemand->key() * 4 - m_baseTurns : m_bitmap.cacheKey();
}

std::shared_ptr<platform::PhotoRows> VLImage::rowsAsDrawn() const
{
    // Row tracking covers only this image's own bitmap, never an on-demand picture.
    return m_onDemand ? nullptr : platform::PhotoRows::of(m_bitmap);
}

QSizeF VLImage::scaleSize(const QSizeF &size) const
{
    const platform::DrawingContext *dc = platform::DrawingContext::current();
    if (!dc)
        return size;
    const double scale = dc->deviceScale();
    // The absolute values keep a flipped or negative rect from giving a negative size.
    return QSizeF(std::abs(size.width() * scale), std::abs(size.height() * scale));
}

QImage VLImage::newBitmapContextFromPDFOfSize(const QSizeF &size, unsigned rotation)
{
    if (!m_pdf)
        return {};
    const QSizeF s = scaleSize(size);
    const int sw = s.width() > 0 ? int(s.width()) : 0;
    const int sh = s.height() > 0 ? int(s.height()) : 0;
    if (sw <= 0 || sh <= 0)
        return {};
    // The page's own rotation plus the view's turns; turns outside 1 to 3 add nothing, and the sum
    // is passed without reducing it.
    const int degrees = m_PDFRotationDegrees + (rotation >= 1 && rotation <= 3 ? int(90 * rotation) : 0);
    // The crop applies to a PDF page as to a bitmap: to the sides as turned.
    const QRectF visible(m_crop.left, m_crop.top, 1 - m_crop.left - m_crop.right, 1 - m_crop.top - m_crop.bottom);
    QImage image = m_pdf->render(QSize(sw, sh), degrees, visible);
    if (!image.isNull())
        image.setColorSpace(QColorSpace(QColorSpace::SRgb));
    return image;
}

QImage VLImage::newCGImageOfSize(const QSizeF &size, const QRectF &fromRect)
{
    // fromRect is in original-size units with y counted from the bottom: h = 100, y = 10, height
    // 50 gives top 0.4 and bottom 0.1. The crop is restored after; if either size is zero the
    // current crop is used.
    const Crop saved = m_crop;
    const double w = m_originalSize.width();
    const double h = m_originalSize.height();
    if (w > 0 && h > 0) {
        m_crop.left = fromRect.x() / w;
        m_crop.top = 1 - (fromRect.y() + fromRect.height()) / h;
        m_crop.right = 1 - (fromRect.x() + fromRect.width()) / w;
        m_crop.bottom = fromRect.y() / h;
    }
    // Rendering records the temporary crop as the last one, so the next cached draw renders again
    // unless the crops match.
    const QImage image = newContextToDrawInRect(QRectF(QPointF(0, 0), size), true);
    m_crop = saved;
    return image;
}

QImage VLImage::nsimageWithSide(double side)
{
    const double w0 = m_originalSize.width();
    const double h0 = m_originalSize.height();
    if (!(w0 > 0) || !(h0 > 0) || !(side > 0))
        return {};
    // The longer side gets the full length: 400 x 200 with side 300 gives 300 x 150.
    const double r = w0 / h0;
    double width = side;
    double height = side;
    if (r > 1)
        height = roundHalfEven(side / r);
    else
        width = roundHalfEven(r * side);
    QImage image(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    image.fill(Qt::transparent);
    {
        // The context makes the new image the drawing target only while this scope lasts.
        platform::DrawingContext context(image);
        drawInRect(QRectF(0, 0, width, height), false);
    }
    return image;
}

QImage VLImage::debugQuickLookObject()
{
    return nsimageWithSide(300);
}

QString VLImage::debugDescription() const
{
    return QStringLiteral("VLImage (%1) %2[%3x%4] lastSize:%5x%6")
        .arg(quintptr(this), 0, 16)
        .arg(m_isPDF ? QStringLiteral("PDF") : QString())
        .arg(m_originalSize.width())
        .arg(m_originalSize.height())
        .arg(m_lastSize.width())
        .arg(m_lastSize.height());
}

// --- geometry and crop ---

QSizeF VLImage::rotatedOriginalSize() const
{
    // Only exactly 1 and 3 swap the sides here.
    if (m_rotation == 1 || m_rotation == 3)
        return m_originalSize.transposed();
    return m_originalSize;
}

void VLImage::setPDFRotationDegrees(int degrees)
{
    // Negative angles are brought up by whole turns, so -90 becomes 270.
    while (degrees < 0)
        degrees += 360;
    m_PDFRotationDegrees = degrees;
    // Transposes the current size, so it expects a size not yet turned; odd multiples of 90 swap
    // it.
    if (degrees % 180 != 0)
        m_originalSize.transpose();
}

void VLImage::updateCropWithPercentageLeft(double left, double top, double right, double bottom)
{
    // Each value is a fraction of its side; a changed crop makes the next cached draw render
    // again.
    m_crop = Crop{left, top, right, bottom};
    emit cropChanged();
}

QSizeF VLImage::croppedSizeFromSize(const QSizeF &size) const
{
    // 1000 wide with left 0.1 and right 0.2 gives 700.
    return QSizeF(roundHalfEven(size.width() * (1 - m_crop.left - m_crop.right)),
                  roundHalfEven(size.height() * (1 - m_crop.top - m_crop.bottom)));
}

QColorSpace VLImage::copyColorSpaceForExport() const
{
    // Qt's colour spaces are RGB ones; anything else (or none) exports as sRGB.
    if (m_colorSpace.isValid())
        return m_colorSpace;
    return QColorSpace(QColorSpace::SRgb);
}

// --- filters ---

std::shared_ptr<platform::ColorFilter> VLImage::getFilter(const QString &name) const
{
    for (const auto &filter : m_filters) {
        // Matches on the name stored among the filter's values; the first match is returned.
        if (filter && filter->value(QLatin1String(platform::ColorFilter::kFilterNameAttribute)).toString() == name)
            return filter;
    }
    return nullptr;
}

std::shared_ptr<platform::ColorFilter> VLImage::addFilter(const QString &name)
{
    auto filter = platform::ColorFilter::filterWithName(name);
    if (!filter)
        return nullptr;
    filter->setDefaults();
    // New filters go to the front of the chain, ahead of those added earlier.
    m_filters.insert(m_filters.begin(), filter);
    m_filtersDirty = true;
    return filter;
}

void VLImage::setValue(const QVariant &value, const QString &key, const QString &filterName)
{
    auto filter = getFilter(filterName);
    // A missing filter is added with its defaults before the value is set.
    if (!filter)
        filter = addFilter(filterName);
    if (!filter)
        return;
    filter->setValue(key, value);
    m_filtersDirty = true;
}

void VLImage::removeFilter(const QString &name)
{
    auto filter = getFilter(name);
    // Removes the matching entry; the filters are marked dirty even when none matched.
    if (filter)
        m_filters.erase(std::find(m_filters.begin(), m_filters.end(), filter));
    m_filtersDirty = true;
}
