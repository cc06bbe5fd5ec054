/*
 * Builds frames for scenes in a library on a real LibraryStore, set up in a given or a temporary
 * folder and installed as the process's shared store while the object lives. frame() finds or
 * makes the frame type and attaches pictures copied in from files; moulding() and colorMat() build
 * on it.
 */
#include "scenes/SceneLibrary.h"

#include "scenes/ScenePictures.h"

#include "design/KTColorMatLayer.h"
#include "platform/archive/Color.h"
#include "platform/archive/TypedStreamColor.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "stores/Frame.h"
#include "stores/FrameAttribute.h"
#include "stores/FrameImage.h"
#include "stores/FrameType.h"
#include "stores/LibraryStore.h"

#include <QDir>

namespace scenes {

// m_temporary and m_shell are declared before m_store, so both exist when the store is made from
// them; the temporary folder is used only when no folder is given.
SceneLibrary::SceneLibrary(const QString &supportFolder)
    : m_store(std::make_unique<LibraryStore>(&m_shell, supportFolder.isEmpty() ? m_temporary.path() : supportFolder))
{
    LibraryStore::setShared(m_store.get());
    QDir().mkpath(m_store->framesGraphicsFolder());
}

SceneLibrary::~SceneLibrary()
{
    // A library made later may have taken the shared slot; only this one's store is cleared from
    // it.
    if (LibraryStore::shared() == m_store.get())
        LibraryStore::setShared(nullptr);
}

platform::ManagedObjectContext *SceneLibrary::moc() const
{
    return m_store->managedObjectContext();
}

Frame *SceneLibrary::frame(const QString &type, const QString &name, const QList<QPair<QString, QString>> &pictures)
{
    platform::ManagedObjectContext *context = moc();
    if (!context)
        return nullptr;
    FrameType *frameType = FrameType::frameTypeWithName(type, context);
    if (!frameType) {
        frameType = FrameType::insertInManagedObjectContext(context);
        frameType->setName(type);
    }
    Frame *frame = Frame::insertInManagedObjectContext(context);
    frame->setName(name);
    frame->setFrametype(frameType);
    // A picture whose file could not be copied in, or whose attribute the frame lacks, is skipped
    // without error; the frame is still returned.
    for (const auto &[attribute, path] : pictures) {
        FrameImage *image = FrameImage::frameImageFromImageAtPath(path, context);
        if (FrameAttribute *a = frame->frameAttributeWithName(attribute); a && image)
            a->setImageVal(image);
    }
    return frame;
}

Frame *SceneLibrary::moulding(const QString &name, const QString &folder, int scale)
{
    const char *attributes[] = {"Left Image", "Top Image", "Right Image", "Bottom Image"};
    QList<QPair<QString, QString>> pictures;
    // Index and attribute go together: side0.png feeds Left Image, side1.png Top Image, on to
    // side3.png for Bottom Image.
    for (int which = 0; which < 4; ++which) {
        const QString path = QDir(folder).filePath(QStringLiteral("side%1.png").arg(which));
        // A failed save returns null before any frame is inserted.
        if (!mouldingSide(which, scale).save(path))
            return nullptr;
        pictures.append({QString::fromLatin1(attributes[which]), path});
    }
    return frame(QStringLiteral("Moulding"), name, pictures);
}

Frame *SceneLibrary::colorMat(const QString &name, const QColor &color)
{
    Frame *mat = frame(QString::fromLatin1(KTFrameLayer::kColorMatTypeName), name);
    if (!mat)
        return nullptr;
    // The colour is kept as typed-stream data; a mat without this attribute is returned
    // uncoloured.
    if (FrameAttribute *a = mat->frameAttributeWithName(QString::fromLatin1(KTColorMatLayer::kMatColorAttribute)))
        a->setColorVal(platform::typedStreamDataForColor(platform::Color::fromQColor(color)));
    return mat;
}

} // namespace scenes
