// A picture read from its file: decoded, stood upright, with its colour
// space; read once for every use while a design is read
// (`VLImage::SharedReads`), and a frame library's picture read again when the
// budget of pictures on demand let it go.
#include "design/VLImage.h"

#include "design/BitmapHelpers.h"
#include "design/KTFrameLayer.h"
#include "platform/FileBytes.h"
#include "platform/FileIdentity.h"
#include "platform/ThreadPools.h"
#include "platform/TypeTable.h"
#include "platform/imaging/BitmapTransform.h"
#include "platform/imaging/DecodeErrors.h"
#include "platform/imaging/ImageDecoder.h"
#include "platform/imaging/PdfDocument.h"
#include "platform/imaging/PictureOnDemand.h"
#include "platform/render/AlphaBlur.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <atomic>

#include <sys/stat.h>

namespace {

// Picks the colour space the picture is drawn in: the one the decoder tagged it with, else the ICC
// profile from its metadata when Qt can parse it, else sRGB, so the result is never an invalid
// space.
QColorSpace colorSpaceFor(const QImage &image, const platform::ImageMetadata &metadata)
{
    if (image.colorSpace().isValid())
        return image.colorSpace();
    const QByteArray icc = metadata.iccProfile();
    if (!icc.isEmpty()) {
        const QColorSpace space = QColorSpace::fromIccProfile(icc);
        if (space.isValid())
            return space;
    }
    return QColorSpace(QColorSpace::SRgb);
}

// The file a path names as it stands now; null when there is none.
platform::FileIdentity identityOf(const QString &path)
{
    // The path in the local file name encoding that stat expects.
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // A failed stat or anything but a regular file (a folder, a device) gives a null identity, and
    // a null identity is never read again in readLibraryPicture.
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    // Opened, so a library on a FAT disk, which numbers files anew, is
    // compared by size and time rather than by inode.
    return platform::FileIdentity::ofPath(name.constData());
}

} // namespace

// The reason follows after one space only when there is one: ("a.jpg", "There is no such file.")
// gives "The picture “a.jpg” could not be opened. There is no such file."
QString VLImage::couldNotOpenMessage(const QString &fileName, const QString &reason)
{
    QString text = QStringLiteral("The picture \u201c%1\u201d could not be opened.").arg(fileName);
    if (!reason.isEmpty())
        text += QLatin1Char(' ') + reason;
    return text;
}

QString VLImage::damagedReason(const QString &why)
{
    // A decoder's words go in parentheses after the stock sentence; none leaves the sentence
    // alone.
    return why.isEmpty() ? QStringLiteral("It is damaged or of a kind not read here.")
                         : QStringLiteral("It is damaged or of a kind not read here (%1).").arg(why);
}

QString VLImage::unreadReason(const platform::Error &decodeError)
{
    // Only a KindNotRead error that carries its own words is passed through as it stands; any
    // other code, or KindNotRead without words, is wrapped by damagedReason.
    if (decodeError.code == int(platform::DecodeError::KindNotRead) && !decodeError.description.isEmpty())
        return decodeError.description;
    return damagedReason(decodeError.description);
}

namespace {
// Each thread has its own innermost SharedReads, so reads on other threads neither see nor fill
// it.
thread_local VLImage::SharedReads *t_sharedReads = nullptr;
} // namespace

// Instances nest as a per-thread stack: each must be destroyed on the thread that made it,
// innermost first, because the destructor restores whatever was current when it was made.
VLImage::SharedReads::SharedReads()
    : m_previous(t_sharedReads)
{
    t_sharedReads = this;
}

VLImage::SharedReads::~SharedReads()
{
    t_sharedReads = m_previous;
}

VLImage::SharedReads *VLImage::SharedReads::current()
{
    return t_sharedReads;
}

QString VLImage::SharedReads::keyFor(const QString &path, char use)
{
    // A file rewritten or replaced changes its size or modification time and so gets a new key and
    // a fresh read.
    const QFileInfo file(path);
    // The same file unchanged, read for the same use.
    return QStringLiteral("%1\n%2\n%3\n%4")
        .arg(file.absoluteFilePath())
        .arg(file.size())
        .arg(file.lastModified().toMSecsSinceEpoch())
        .arg(QLatin1Char(use));
}

// Duplicate paths, and paths already read, are skipped; the rest are read in parallel, and
// failures are kept too, so a later initWithLibraryPicture repeats the error without reading
// again.
void VLImage::SharedReads::readLibraryPictures(const QStringList &paths)
{
    struct Job {
        QString path;
        QString key;
        Read read;
    };
    std::vector<Job> jobs;
    QSet<QString> seen;
    for (const QString &path : paths) {
        QString key = keyFor(path, kLibraryUse);
        if (m_files.contains(key) || seen.contains(key))
            continue;
        seen.insert(key);
        jobs.push_back({path, std::move(key), {}});
    }
    // Each read holds its pixels within the budget of pictures on demand.
    platform::AlphaBlur::parallelFor(int(jobs.size()), 1, [&jobs](int first, int end) {
        for (int n = first; n < end; ++n) {
            Job &job = jobs[size_t(n)];
            job.read.image = readLibraryPicture(job.path, &job.read.error);
        }
    });
    for (Job &job : jobs)
        m_files.insert(job.key, std::move(job.read));
}

std::shared_ptr<VLImage> VLImage::sharedRead(const QString &path, char use, platform::Error *error,
                                             const std::function<std::shared_ptr<VLImage>(platform::Error *)> &read)
{
    // With no SharedReads on this thread every call reads the file itself.
    SharedReads *shared = SharedReads::current();
    if (!shared)
        return read(error);
    const QString key = SharedReads::keyFor(path, use);
    auto it = shared->m_files.find(key);
    if (it == shared->m_files.end()) {
        SharedReads::Read made;
        // The read writes into the stored entry's error rather than the caller's, so later askers
        // of the same key get the same message.
        made.image = read(&made.error);
        it = shared->m_files.insert(key, made);
    }
    if (!it->image) {
        if (error)
            *error = it->error;
        return nullptr;
    }
    // Each asker gets its own settings, filters and cache over the shared pixels, so changing one
    // layer's picture leaves the stored one untouched.
    return it->image->copyForRendering();
}

std::shared_ptr<VLImage> VLImage::initWithContentsOfFile(const QString &path, bool saveMetadata, platform::Error *error)
{
    // 'm' and 'p' keep reads with and without metadata apart, and both apart from library reads
    // ('l'), since they yield different objects.
    return sharedRead(path, saveMetadata ? 'm' : 'p', error, [&](platform::Error *why) {
        return readContentsOfFile(path, saveMetadata, why);
    });
}

std::shared_ptr<VLImage> VLImage::initWithLibraryPicture(const QString &path, platform::Error *error)
{
    return sharedRead(path, SharedReads::kLibraryUse, error,
                      [&](platform::Error *why) { return readLibraryPicture(path, why); });
}

std::shared_ptr<VLImage> VLImage::readLibraryPicture(const QString &path, platform::Error *error)
{
    // Taken before the read, so a change made while the file is being read also counts as a change
    // when the pixels are read again.
    const platform::FileIdentity readAs = identityOf(path);
    std::shared_ptr<VLImage> read = readContentsOfFile(path, false, error);
    // A failure, a PDF or a picture without a bitmap is returned as read; only bitmaps have pixels
    // that can be let go.
    if (!read || read->m_isPDF || read->m_bitmap.isNull())
        return read;
    // Read again, when let go, only while the file is the one read now.
    const QSize size = read->m_bitmap.size();
    // Shared by every copy of the reread function and atomic because rereads can run on several
    // threads, so the warning is posted once for this read.
    auto told = std::make_shared<std::atomic<bool>>(false);
    auto again = [path, readAs, size, told](platform::Error *why) -> QImage {
        const QFileInfo file(path);
        platform::Error error;
        std::shared_ptr<VLImage> image;
        // Read again only while the file is the one first read; a file whose identity was null at
        // the first read is never read again.
        if (!readAs.isNull() && identityOf(path).sameContentsAs(readAs))
            image = readContentsOfFile(path, false, &error);
        // A reread of another size is refused as well, since everything drawn from it was laid out
        // for the first size.
        if (image && image->m_bitmap.size() == size)
            return image->m_bitmap;
        // A decode failure keeps its own message; a file that changed identity (nothing read, no
        // description) or changed size gets the changed-or-removed message instead.
        if (image || error.description.isEmpty())
            error = platform::describedError(couldNotOpenMessage(
                file.fileName(), QStringLiteral("It was changed or removed after the design was read.")));
        // Told once, in the window's warnings: the frame is drawn without it
        // every time until the design is read again.
        if (!told->exchange(true))
            KTFrameLayer::postWarning(QString::fromLatin1(kFramePictureGoneWarning).arg(error.description));
        *why = error;
        return QImage();
    };
    // The current pixels go to the on-demand holder and m_bitmap is cleared, so only the holder
    // keeps them, within the shared budget.
    read->m_onDemand = platform::PictureOnDemand::create(size, std::move(again), read->m_bitmap);
    read->m_bitmap = QImage();
    // Nothing archives a library picture: its bytes are the library's.
    read->m_originalImageFileData.clear();
    return read;
}

std::shared_ptr<VLImage> VLImage::readContentsOfFile(const QString &path, bool saveMetadata, platform::Error *error)
{
    const QString name = QFileInfo(path).fileName();
    // Every failure names the file; the code defaults to Damaged unless a step gives another.
    auto fail = [&](const QString &reason, platform::DecodeError code = platform::DecodeError::Damaged) {
        if (error)
            *error = platform::describedError(couldNotOpenMessage(name, reason), int(code));
        return std::shared_ptr<VLImage>();
    };
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return fail(QStringLiteral("There is no such file."));
    // Refused by its header before its bytes fill the memory.
    if (platform::Error tooLarge; !platform::ImageDecoder::fileFitsInMemory(path, false, &tooLarge))
        return fail(tooLarge.description, platform::DecodeError::OutOfMemory);
    platform::Result<QByteArray> read = platform::FileBytes::read(path);
    if (!read.ok())
        return fail(read.error().code == platform::FileBytes::kCutShortCode ? damagedReason(read.error().description)
                                                                            : read.error().description);
    const QByteArray data = std::move(read).value();

    std::shared_ptr<VLImage> image(new VLImage);
    image->m_originalImageFilePath = path;
    image->m_originalImageFileName = QFileInfo(path).fileName();
    // The bytes are kept for archiving; readLibraryPicture clears them afterwards.
    image->m_originalImageFileData = data;
    platform::Error why;
    if (!image->loadFromData(data, saveMetadata, path, &why))
        return fail(why.description, platform::DecodeError(why.code));
    return image;
}

bool VLImage::loadFromData(const QByteArray &data, bool keepMetadata, const QString &pathForEntries,
                           platform::Error *error)
{
    auto fail = [error](const QString &why, platform::DecodeError code = platform::DecodeError::Damaged) {
        if (error)
            *error = platform::describedError(why, int(code));
        return false;
    };
    if (data.isEmpty())
        return fail(QStringLiteral("The file is empty."));
    // With no path the type is unknown, and only sniffing the bytes can find a PDF.
    const QString type = pathForEntries.isEmpty() ? QString() : platform::TypeTable::typeForFile(pathForEntries);
    const bool pdf = platform::TypeTable::conformsTo(type, QLatin1String(platform::TypeTable::kPDF))
                     || platform::ImageDecoder::isPdf(data);
    if (pdf) {
        auto document = platform::PdfDocument::fromData(data);
        if (!document)
            return fail(QStringLiteral("It is not a readable PDF document."));
        m_pdf = document;
        m_isPDF = true;
        m_PDFRotationDegrees = 0;
        // A PDF keeps no bitmap; its size is its page size and it is drawn from the document.
        m_originalSize = document->pageSize();
        // A PDF has no picture properties, but its placeholders still want the file entries.
        if (keepMetadata && !pathForEntries.isEmpty())
            m_metadata = expandImageMetadata(platform::ImageMetadata::fromData(QByteArray()), pathForEntries);
        return true;
    }

    // Metadata (needed for the orientation) is read beside the pixels.
    platform::ImageMetadata metadata;
    // The metadata is parsed on a pool thread while the pixels decode; the wait below must come
    // before any return, because the job writes to the local metadata and reads data by reference.
    platform::PoolJob properties(platform::Pool::Parallel, [&metadata, &data] {
        metadata = platform::ImageMetadata::fromData(data);
    });
    platform::ImageDecoder::Result decoded = platform::ImageDecoder::decode(data);
    properties.wait();
    if (decoded.tooLarge)
        return fail(decoded.error.description, platform::DecodeError::OutOfMemory);
    // KindNotRead is kept so the caller can name the kind; any other failure is Damaged.
    if (decoded.image.isNull())
        return fail(unreadReason(decoded.error), decoded.error.code == int(platform::DecodeError::KindNotRead)
                                                     ? platform::DecodeError::KindNotRead
                                                     : platform::DecodeError::Damaged);

    QImage upright = decoded.image;
    // Dropping the decoder's reference leaves upright as the only holder of the pixels.
    decoded.image = QImage();
    // All eight orientations, mirrored ones included: a mirrored photo would
    // otherwise be drawn, and exported, the wrong way round.
    if (!decoded.orientationApplied)
        upright = platform::BitmapTransform::applyExifOrientation(upright, metadata.orientation());
    // A null result here means the turned copy could not be allocated.
    if (upright.isNull())
        return fail(QStringLiteral("There is not enough memory for it."), platform::DecodeError::OutOfMemory);
    upright.setColorSpace(colorSpaceFor(upright, metadata));
    buildFromCGImage(upright, 0);
    // buildFromCGImage leaves m_bitmap null when it cannot convert, which is taken as lack of
    // memory.
    if (m_bitmap.isNull())
        return fail(QStringLiteral("There is not enough memory for it."), platform::DecodeError::OutOfMemory);
    // Without keepMetadata the metadata is emptied rather than left as whatever was read for the
    // orientation.
    m_metadata = keepMetadata ? expandImageMetadata(metadata, pathForEntries) : platform::ImageMetadata();
    return true;
}
