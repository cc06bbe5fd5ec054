// The library panel's commands on the selected items: favourites, showing an
// item at its level, the context menu and the details panel.
#include "library/KTLibraryViewController.h"

#include "design/KTTemplate.h"
#include "library/KTLibraryContentModel.h"
#include "platform/ui/OpenWithDesktop.h"
#include "platform/ui/WindowPlacement.h"
#include "stores/Frame.h"
#include "stores/FrameCollection.h"
#include "stores/FrameSet.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QUrl>

// --- favourites ---

void KTLibraryViewController::addToFavorites()
{
    // Acts on the last selected entry only. It does nothing when that entry has no frame.
    if (Frame *frame = lastSelectedEntry().frame())
        frame->setIsFavorite(true);
}

void KTLibraryViewController::removeFromFavorites()
{
    // Stops at the first selected entry that has no frame and does not refresh. Entries before it
    // are already unmarked.
    for (const KTLibraryEntry &entry : selectedItems()) {
        Frame *frame = entry.frame();
        if (!frame)
            return;
        frame->setIsFavorite(false);
    }
    // Runs once, after all the flags have changed, so the favourites list reloads a single time.
    refreshFavorites();
}

void KTLibraryViewController::deleteSelection()
{
    // Deleting only means removing favourites. In any other state it does nothing, which matches
    // validateDelete.
    if (m_libraryState == FavoritesState)
        removeFromFavorites();
}

bool KTLibraryViewController::validateDelete() const
{
    // Keeps the delete command enabled exactly when deleteSelection would act: in favourites, with
    // at least one selected index.
    return m_libraryState == FavoritesState && !selectedIndexes().isEmpty();
}

// --- showing an item ---

void KTLibraryViewController::showAndSelectFrame(Frame *frame)
{
    showAndSelectItem(frame);
}

void KTLibraryViewController::showAndSelectItem(LibraryItem *item)
{
    view();
    if (m_libraryState != LibraryState)
        setLibraryState(LibraryState);
    // Anything that is neither a frame nor a set is shown among the collections.
    quint64 level = CollectionsLevel;
    // The item is displayed among its siblings. A frame shows its set's frames and a set shows its
    // collection's sets. m_currentSet is the frame's set, the set itself, or null.
    if (auto *frame = dynamic_cast<Frame *>(item)) {
        displayFramesInSet(frame->frameset());
        level = FramesLevel;
        m_currentSet = frame->frameset();
    } else if (auto *set = dynamic_cast<FrameSet *>(item)) {
        displaySetsInCollection(set->framecollection());
        level = SetsLevel;
        m_currentSet = set;
    } else {
        displayCollections();
        m_currentSet = nullptr;
    }
    m_navigationBarActiveComponent = level;
    // A negative index means the item is not in the filtered contents. The level is still shown,
    // but nothing is selected.
    const qsizetype i = indexInFiltered(item);
    if (i >= 0)
        selectItemAtIndex(int(i));
    setBarComponent(level);
}

void KTLibraryViewController::showSelectedFrameInLibrary()
{
    if (Frame *frame = lastSelectedEntry().frame())
        showAndSelectItem(frame);
}

void KTLibraryViewController::showInFrameEditor()
{
    LibraryItem *item = lastSelectedItem();
    // The target's methods are looked up by name at run time. A target lacking openFramesEditor()
    // is left alone.
    QObject *app = m_moreFramesTarget ? m_moreFramesTarget.data() : QCoreApplication::instance();
    if (!item || !app || app->metaObject()->indexOfMethod("openFramesEditor()") < 0)
        return;
    QMetaObject::invokeMethod(app, "openFramesEditor");
    if (app->metaObject()->indexOfMethod("displayInFramesEditor(QString)") < 0)
        return;
    // On the next pass, once the editor's window is up; the item travels by
    // its URI, so one deleted meanwhile is simply not shown.
    QPointer<QObject> target(app);
    // The URI is captured instead of the item. The QPointer lets the queued call skip a target
    // destroyed before it runs.
    const QString uri = item->uriRepresentation();
    QMetaObject::invokeMethod(app, [target, uri] {
        if (target)
            QMetaObject::invokeMethod(target, "displayInFramesEditor", Q_ARG(QString, uri));
    }, Qt::QueuedConnection);
}

// --- context menu ---

QMenu *KTLibraryViewController::libraryPopUpMenu()
{
    // The menu is rebuilt on every call. A pointer returned by an earlier call is deleted here.
    delete m_libraryPopUpMenu;
    m_libraryPopUpMenu = new QMenu;
    // Each action carries its tag as data. Its slot is connected with this as context, so it stops
    // firing once the controller is gone.
    auto add = [this](const QString &title, int tag, auto slot) {
        QAction *action = m_libraryPopUpMenu->addAction(title);
        action->setData(tag);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    QAction *addFavorite = add(tr("Add to Favorites"), AddToFavoritesTag, [this] { addToFavorites(); });
    QAction *removeFavorite = add(tr("Remove from Favorites"), RemoveFromFavoritesTag, [this] { removeFromFavorites(); });
    QAction *showInLibrary = add(tr("Show in Library"), OutsideLibraryTag, [this] { showSelectedFrameInLibrary(); });
    QAction *replace = add(tr(kReplaceOutermostFrameTitle), 0, [this] { replaceOutermostFrame(); });
    m_libraryPopUpMenu->addSeparator();
    add(tr("Show Details"), 0, [this] { showDetails(); });
    QAction *frameEditor = add(tr("Show in Frame Editor"), 0, [this] { showInFrameEditor(); });
    // Disabled until the application has a frame editor to show.
    QObject *app = m_moreFramesTarget ? m_moreFramesTarget.data() : QCoreApplication::instance();
    frameEditor->setEnabled(app && app->property("canOpenFramesEditor").toBool());

    // Both favourite actions start hidden. The block below shows at most one of them, and only for
    // a picked frame.
    addFavorite->setVisible(false);
    removeFavorite->setVisible(false);
    showInLibrary->setVisible(m_libraryState != LibraryState);
    Frame *picked = lastSelectedEntry().frame();
    // Replace is shown only when a frame is picked. It is enabled only when the template has a
    // topmost frame layer.
    replace->setVisible(picked);
    const auto design = docTemplate();
    replace->setEnabled(design && design->topmostFrameLayer());
    if (Frame *frame = picked) {
        // In favourites, the menu offers removal. Elsewhere it offers adding, unless the frame is
        // already a favourite; an unknown favourite state counts as not one.
        if (m_libraryState == FavoritesState)
            removeFavorite->setVisible(true);
        else if (!frame->isFavorite().value_or(false))
            addFavorite->setVisible(true);
    }
    return m_libraryPopUpMenu;
}

std::optional<QMenu *> KTLibraryViewController::collectionViewMenuForSelectedItems(VLCollectionView *)
{
    // The view argument is ignored. A menu is always returned.
    return libraryPopUpMenu();
}

// --- details ---

void KTLibraryViewController::showDetails()
{
    // The panel is built once and reused. Its labels and button are its children, so they go with
    // it.
    if (!m_detailsPanel) {
        auto *panel = new QDialog(m_root, Qt::Tool);
        panel->setObjectName(QStringLiteral("detailsPanel"));
        panel->setWindowTitle(tr("Details"));
        auto *form = new QFormLayout(panel);
        m_detailsName = new QLabel(panel);
        m_detailsAuthor = new QLabel(panel);
        m_detailsURL = new QPushButton(panel);
        m_detailsURL->setFlat(true);
        connect(m_detailsURL, &QPushButton::clicked, this, [this] { detailsURLButtonClicked(); });
        m_detailsCatalogRef = new QLabel(panel);
        m_detailsDescription = new QLabel(panel);
        m_detailsDescription->setWordWrap(true);
        m_detailsLastModified = new QLabel(panel);
        form->addRow(tr("Name:"), m_detailsName);
        form->addRow(tr("Author:"), m_detailsAuthor);
        form->addRow(tr("Web:"), m_detailsURL);
        form->addRow(tr("Catalog:"), m_detailsCatalogRef);
        form->addRow(tr("Description:"), m_detailsDescription);
        form->addRow(tr("Modified:"), m_detailsLastModified);
        m_detailsPanel = panel;
        // Its rows grow with what they show, after it is placed.
        platform::keepOnParentScreen(panel);
    }
    m_detailsPanel->show();
    m_detailsPanel->raise();
    // Filled after showing, so the selection is read as it is now.
    fillDetailsPanel();
}

void KTLibraryViewController::showDetailsOfSelection()
{
    // A selection change refreshes the panel only while it is visible. It never builds it.
    if (m_detailsPanel && m_detailsPanel->isVisible())
        fillDetailsPanel();
}

void KTLibraryViewController::fillDetailsPanel()
{
    const QList<KTLibraryEntry> items = selectedItems();
    // With nothing selected, an empty entry clears every field.
    const KTLibraryEntry entry = items.isEmpty() ? KTLibraryEntry() : items.first();
    LibraryItem *item = entry.libraryItem();
    m_detailsName->setText(entry.name());
    m_detailsAuthor->setText(item ? item->author() : QString());
    m_detailsURL->setText(item ? item->url() : QString());
    m_detailsCatalogRef->setText(item ? item->catalogRef() : QString());
    m_detailsDescription->setText(item ? item->adescription() : QString());
    // An invalid date leaves the field empty. A valid one is shown in local time in the locale's
    // short format.
    m_detailsLastModified->setText(item && item->lastModified().isValid()
                                       ? QLocale().toString(item->lastModified().toLocalTime(), QLocale::ShortFormat)
                                       : QString());
}

void KTLibraryViewController::detailsURLButtonClicked()
{
    LibraryItem *item = lastSelectedItem();
    const QString url = item ? item->url() : QString();
    // An item without a URL, or no selection, opens nothing.
    if (!url.isEmpty())
        platform::openWithDesktop(QUrl(url));
}
