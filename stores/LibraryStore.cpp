/*
 * Locates the library's support folder, opens its SQLite store and object context once each and
 * lazily, and shares one store process-wide through an atomic pointer. Opening takes a lock file
 * beside the database so that one process at a time imports the built-in frames; the lock is kept
 * only while an import is owed, as the store's own metadata decides. A damaged database can be
 * moved aside with its SQLite side files and opened afresh when the services agree.
 */
#include "stores/LibraryStore.h"

#include "platform/Error.h"
#include "platform/LockFiles.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/objectstore/UndoManager.h"
#include "stores/AppDelegateServices.h"
#include "stores/Frame.h"
#include "stores/FrameImage.h"
#include "stores/FrameType.h"
#include "stores/LibraryModel.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

#include <atomic>
#include <mutex>

using namespace platform;

namespace {

const char *const kSupportFolderName = "Kantelo";
const char *const kStoreFileName = "KTLibrary.db";
const char *const kGraphicsFolderName = "Frames";
// Another process's first-run import takes seconds; a lock held longer than
// this belongs to a process that hangs.
constexpr int kImportLockWaitMs = 120000;

std::atomic<LibraryStore *> g_shared = nullptr;

QString defaultSupportFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    return QDir(base).filePath(kSupportFolderName);
}

} // namespace

LibraryStore::LibraryStore(AppDelegateServices *services, const QString &supportFolder, QObject *parent)
    : QObject(parent), m_services(services), m_supportFolder(supportFolder), m_fixedFolder(!supportFolder.isEmpty())
{
}

LibraryStore::~LibraryStore()
{
    releaseImportLock();
    LibraryStore *self = this;
    // compare_exchange_strong clears the shared pointer only when it still holds this store, so a
    // newer shared store is left in place.
    g_shared.compare_exchange_strong(self, nullptr);
}

LibraryStore *LibraryStore::shared()
{
    return g_shared.load();
}

ManagedObjectContext *LibraryStore::sharedContext()
{
    LibraryStore *store = g_shared.load();
    return store ? store->managedObjectContext() : nullptr;
}

void LibraryStore::setShared(LibraryStore *store)
{
    g_shared.store(store);
}

bool LibraryStore::moveOldSupportFolder(const QString &oldPath, const QString &newPath)
{
    // Never merges or overwrites: the move happens only when the old folder exists and the new one
    // does not.
    if (!QFileInfo::exists(oldPath) || QFileInfo::exists(newPath))
        return false;
    if (!QDir().rename(oldPath, newPath)) {
        logLine(QStringLiteral("Couldn't move Kantelo3 to Kantelo in %1: %2")
                    .arg(QFileInfo(newPath).absolutePath(), QStringLiteral("cannot rename %1 to %2").arg(oldPath, newPath)));
        return false;
    }
    return true;
}

QString LibraryStore::applicationSupportFolder()
{
    if (m_fixedFolder)
        return m_supportFolder;
    const QString folder = defaultSupportFolder();
    static std::once_flag once;
    // Once per process, however many stores ask: the folder named Kantelo3 is renamed to Kantelo;
    // a store given its own folder never reaches this.
    std::call_once(once, [&folder] { moveOldSupportFolder(folder + '3', folder); });
    return folder;
}

QString LibraryStore::framesGraphicsFolder()
{
    return QDir(applicationSupportFolder()).filePath(kGraphicsFolderName);
}

std::shared_ptr<const ManagedObjectModel> LibraryStore::managedObjectModel() const
{
    return LibraryModel::shared();
}

QString LibraryStore::libraryDatabasePath()
{
    return QDir(applicationSupportFolder()).filePath(kStoreFileName);
}

QUrl LibraryStore::libraryDatabaseURL()
{
    return QUrl::fromLocalFile(libraryDatabasePath());
}

QString LibraryStore::moveStoreAside(const QString &path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".damaged-") + stamp;
    // A second move-aside within the same second gets a numbered name, .damaged-<stamp>-2, then
    // -3, until one is free.
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
    if (!QFile::rename(path, target))
        return QString();
    // SQLite's -wal and -shm files belong to the database at that path, so they follow it under
    // the same new name; failing to move them does not change the result.
    for (const char *suffix : {"-wal", "-shm"}) {
        if (QFileInfo::exists(path + suffix))
            QFile::rename(path + suffix, target + suffix);
    }
    return target;
}

PersistentStore *LibraryStore::persistentStoreCoordinator()
{
    // Runs once even when opening fails: later calls return the same store, or null, without
    // trying again.
    if (m_coordinatorMade)
        return m_store.get();
    m_coordinatorMade = true;

    const QString support = applicationSupportFolder();
    if (!QFileInfo::exists(support))
        QDir().mkpath(support);
    const QString path = libraryDatabasePath();
    const bool imported = UserDefaults::standard().boolForKey(QString::fromLatin1(kImportedInitialFramesKey));

    m_importLock = std::make_unique<QLockFile>(path + QStringLiteral(".lock"));
    m_importLock->setStaleLockTime(0); // only a dead holder's lock is stale
    // A dead holder's is taken over under a second lock, which may be left too.
    LockFiles::clearAbandoned(m_importLock->fileName() + QStringLiteral(".rmlock"));
    LockFiles::clearAbandoned(m_importLock->fileName());
    // Waits up to two minutes; without the lock the store still opens, but m_importLock is null
    // and no import is started below.
    if (!m_importLock->tryLock(kImportLockWaitMs)) {
        // A folder it may not write to is told by the store's own failure.
        if (m_importLock->error() == QLockFile::LockFailedError)
            logLine(QStringLiteral("Warning: Another Kantelo still sets up the library at %1").arg(path));
        m_importLock.reset();
    }

    Error error;
    m_store = PersistentStore::openSQLite(path, managedObjectModel(), &error);
    if (!m_store) {
        // Reported once; a damaged file is only ever moved aside, never
        // replaced, and only when the user agrees.
        presentError(error);
        // Only a damaged-store error offers the move, and only when services exist and agree; any
        // other failure leaves m_store null for every later caller.
        if (error.code == StoreDamaged && m_services && m_services->shouldMoveDamagedStoreAside(path, error)) {
            const QString aside = moveStoreAside(path);
            if (aside.isEmpty()) {
                logLine(QStringLiteral("ERROR: Couldn't move the damaged library %1 aside").arg(path));
            } else {
                logLine(QStringLiteral("Warning: The damaged library was moved to %1").arg(aside));
                Error again;
                m_store = PersistentStore::openSQLite(path, managedObjectModel(), &again);
                if (!m_store)
                    presentError(again);
            }
        }
    }

    // The store itself tells whether the built-in frames went into it, so a
    // lost settings file does not import them again over the user's edits,
    // and a new store gets them whatever the settings say.
    bool needImport = false;
    // Three cases: flag set, nothing to do; flag unset but the settings say imported and the file
    // was not just made, the flag is written now; otherwise the frames are imported. Without the
    // lock this process imports nothing.
    if (m_store && m_importLock && !m_store->metadata().value(kStoreImportedInitialFramesKey).toBool()) {
        if (imported && !m_store->wasCreated())
            m_store->setMetadataValue(true, kStoreImportedInitialFramesKey); // imported before stores kept it
        else
            needImport = true;
    }
    // While an import is owed the lock is kept, so another process opening the same library waits
    // instead of importing too.
    if (!needImport)
        releaseImportLock();
    if (needImport && m_services) {
        m_services->setNeedToImportInitialTemplates(true);
        AppDelegateServices *services = m_services;
        // Queued so the import runs from the event loop after this call returns; with the store as
        // context, Qt drops the call if the store is destroyed first.
        QMetaObject::invokeMethod(this, [services] { services->importInitialFrames(); }, Qt::QueuedConnection);
    }
    return m_store.get();
}

ManagedObjectContext *LibraryStore::managedObjectContext()
{
    if (m_context)
        return m_context.get();
    PersistentStore *store = persistentStoreCoordinator();
    auto context = std::make_unique<ManagedObjectContext>(managedObjectModel());
    // FrameImage reads the images folder from this user-info value to find and copy picture files.
    context->setUserInfoValue(QString::fromLatin1(FrameImage::kImagesFolderKey), framesGraphicsFolder());
    if (store) {
        Error error;
        if (!context->attachStore(m_store, &error))
            presentError(error);
    }
    context->setUndoManager(new UndoManager(context.get()));

    // Without a store (reported already) nothing is seeded: every save of
    // the seed would fail and be reported again, at quit too.
    const QList<FrameType *> types = context->fetchObjects<FrameType>();
    // Seeds one FrameType per key of Frame::frameTypeTable, only when a store is attached and not
    // a single FrameType was fetched from it.
    if (types.isEmpty() && store) {
        // Seeded without undo: the user did not make these.
        UndoManager *undo = context->undoManager();
        undo->disableUndoRegistration();
        for (auto it = Frame::frameTypeTable().constBegin(); it != Frame::frameTypeTable().constEnd(); ++it)
            FrameType::insertInManagedObjectContext(context.get())->setName(it.key());
        undo->enableUndoRegistration();
    }
    m_context = std::move(context);
    return m_context.get();
}

QVariant LibraryStore::valueForLibraryMetadataKey(const QString &key)
{
    Error error;
    // Reads the metadata from the file at the library path, not through the open store; an
    // unreadable file is reported and gives an invalid QVariant.
    const auto metadata = PersistentStore::metadataForStoreAtPath(libraryDatabasePath(), &error);
    if (!metadata) {
        presentError(error);
        return QVariant();
    }
    return metadata->value(key);
}

void LibraryStore::setValueForLibraryMetadataKey(const QVariant &value, const QString &key)
{
    Error error;
    const QString path = libraryDatabasePath();
    // Reading first makes a missing or unreadable store report its error before anything is
    // written.
    if (!PersistentStore::metadataForStoreAtPath(path, &error)) {
        presentError(error);
        return;
    }
    if (!PersistentStore::setMetadataValueForStoreAtPath(value, key, path, &error))
        presentError(error);
}

bool LibraryStore::recordInitialFramesImported(Error *error)
{
    ManagedObjectContext *context = managedObjectContext();
    Error failure;
    // Each step runs only after the one before succeeds: the context is saved, the store's flag
    // written, and only then the settings flag set; error may be null, the result still tells.
    if (!context->save(&failure)) {
        if (error)
            *error = failure;
        return false;
    }
    if (m_store && !m_store->setMetadataValue(true, kStoreImportedInitialFramesKey, &failure)) {
        if (error)
            *error = failure;
        return false;
    }
    UserDefaults::standard().setBool(QString::fromLatin1(kImportedInitialFramesKey), true);
    return true;
}

void LibraryStore::releaseImportLock()
{
    // Does nothing when no lock is held, so the destructor may call it after an earlier release.
    if (m_importLock) {
        m_importLock->unlock();
        m_importLock.reset();
    }
}
