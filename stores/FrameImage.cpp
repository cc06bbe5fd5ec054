/*
 * Describes the stored frame-image entity and manages its picture files. A picture is copied into
 * the images folder that the object context carries in its user info, under a generated unique
 * name; the inserted object keeps that name as its guid and the source's file name for display.
 * imagePath() and image() find the file again from the guid and the same folder, and timesUsed()
 * counts the three relationships that point at an image.
 */
#include "stores/FrameImage.h"

#include "kit/VLBlocks.h"
#include "kit/VLBlocksAdditions.h"
#include "platform/TypeTable.h"
#include "platform/imaging/ImageDecoder.h"
#include "stores/FrameAttribute.h"
#include "stores/FrameCollection.h"
#include "stores/FrameSet.h"
#include "stores/LibraryDates.h"
#include "stores/LibraryModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>


using namespace platform;

EntityDescription FrameImage::entityDescription()
{
    EntityDescription e;
    e.name = entityName();
    e.attributes = {
        {QStringLiteral("guid"), AttributeType::String, {}, false, false, true},
        {QStringLiteral("filename"), AttributeType::String},
        {QStringLiteral("dateAdded"), AttributeType::Date},
        {QStringLiteral("flags"), AttributeType::Integer64},
        {QStringLiteral("customInfo"), AttributeType::Bytes, {}, false, true},
    };
    e.relationships = {
        {QStringLiteral("attributes"), FrameAttribute::entityName(), QStringLiteral("imageVal"), true},
        {QStringLiteral("collectionIcons"), FrameCollection::entityName(), QStringLiteral("icon"), true},
        {QStringLiteral("setIcons"), FrameSet::entityName(), QStringLiteral("icon"), true},
    };
    e.factory = [] { return std::make_unique<FrameImage>(); };
    return e;
}

QList<FrameAttribute *> FrameImage::attributes() const
{
    return toManyAs<FrameAttribute>(Attributes);
}

QList<FrameCollection *> FrameImage::collectionIcons() const
{
    return toManyAs<FrameCollection>(CollectionIcons);
}

QList<FrameSet *> FrameImage::setIcons() const
{
    return toManyAs<FrameSet>(SetIcons);
}

QString FrameImage::imagesFolder(const ManagedObjectContext *moc)
{
    // A null context, or one without the folder in its user info, gives an empty string, which
    // every caller here treats as failure.
    return moc ? moc->userInfoValue(QString::fromLatin1(kImagesFolderKey)).toString() : QString();
}

FrameImage *FrameImage::frameImageFromImageAtPath(const QString &path, ManagedObjectContext *moc)
{
    const QFileInfo source(path);
    const QString displayName = source.fileName();
    QString guid = NSObjectVLGUID::getGUID();
    const QString extension = source.suffix();
    // For example photo.png is stored as the generated guid plus .png, keeping its type; a file
    // without an extension gets the bare guid.
    if (!extension.isEmpty())
        guid += '.' + extension;
    const QString folder = imagesFolder(moc);
    if (folder.isEmpty() || !isSafeFileName(guid))
        return nullptr;
    // Nothing is inserted until the copy succeeds; QFile::copy also fails when the target already
    // exists.
    if (!QFile::copy(path, QDir(folder).filePath(guid)))
        return nullptr;
    return insertFrameImageWithGUIDAndDisplayName(guid, displayName, moc);
}

FrameImage *FrameImage::insertFrameImageWithGUIDAndDisplayName(const QString &guid, const QString &displayName,
                                                               ManagedObjectContext *moc)
{
    FrameImage *image = insertInManagedObjectContext(moc);
    image->setFilename(displayName);
    image->setGuid(guid);
    image->setDateAdded(LibraryDates::now());
    return image;
}

FrameImage *FrameImage::frameImageWithGUID(const QString &guid, ManagedObjectContext *moc)
{
    if (!moc)
        return nullptr;
    return VLBlocksAdditions::fetchOne<FrameImage>(*moc, LibraryModel::guidEquals(guid));
}


QString FrameImage::imagePath() const
{
    const QString name = guid();
    const QString folder = imagesFolder(managedObjectContext());
    // The stored guid is checked again before it is joined to the folder; an empty result means no
    // folder or a rejected name.
    if (folder.isEmpty() || !isSafeFileName(name))
        return QString();
    return QDir(folder).filePath(name);
}

QImage FrameImage::image() const
{
    const QString path = imagePath();
    if (path.isEmpty())
        return QImage();
    QImageReader reader(path);
    // Auto-transform applies the orientation stored in the file's metadata, such as EXIF rotation,
    // while reading.
    reader.setAutoTransform(true);
    return platform::ImageDecoder::readRaster(reader);
}

qsizetype FrameImage::timesUsed() const
{
    // Each link counts once: an image used by two frame attributes and one collection icon gives
    // 3.
    return toMany(Attributes).size() + toMany(CollectionIcons).size() + toMany(SetIcons).size();
}
