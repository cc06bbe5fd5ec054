/*
 * Drives a library panel with three states (All, Favorites, Recent) chosen from a toolbar and, in
 * the All state, three levels (collections, sets, frames) chosen from a navigation bar. Every
 * display routine builds a list of entries and hands it to setContent, which stores m_content and
 * refilters it by the search text into m_filteredContent; the model shows that filtered list, and
 * selection rows index into it. Picking a frame builds a frame layer and adds it to the document's
 * template, optionally replacing the outermost frame layer as one undo step. Widgets exist only
 * after loadView, so state changes call view() first; viewDidLoad wires up the toolbar, the
 * navigation bar and the notification observers that the destructor removes.
 */
#include "library/KTLibraryViewController.h"

#include "app/KTLayerLimit.h"
#include "app/KTToolbarViewController.h"
#include "app/KTDesignDocumentInterface.h"
#include "app/XSDocumentWindowController.h"
#include "design/KTFrameLayer.h"
#include "design/KTTemplate.h"
#include "app/KTLayersPaletteInterface.h"
#include "kit/VLBlocksAdditions.h"
#include "kit/VLWAnalytics.h"
#include "kit/ui/VLCollectionView.h"
#include "library/KTButtonFrame.h"
#include "library/KTLibraryContentModel.h"
#include "library/KTNavigationBarView.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/objectstore/TextMatching.h"
#include "stores/Frame.h"
#include "stores/FrameCollection.h"
#include "stores/FrameSet.h"
#include "stores/KTFrameLibraryImporter.h"
#include "stores/LibraryStore.h"

#include <QApplication>
#include <QShortcut>
#include <QUndoStack>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>

namespace {

// Passed through tr() where used, so these are the untranslated source texts.
const char *const kAllLabel = "All";
const char *const kFavoritesLabel = "Favorites";
const char *const kRecentLabel = "Recent";

// The panel's fixed bands: icons and levels above the list, search below.
constexpr int kTopBand = 101;
// The search field sits 5 pixels into this band and is 24 tall, leaving 6 pixels below it.
constexpr int kBottomBand = 35;

} // namespace

KTLibraryViewController::KTLibraryViewController(const QString &nibName,
                                                 platform::WindowController *windowController, QObject *parent)
    : XSViewController(nibName.isEmpty() ? QString::fromLatin1(kNibName) : nibName, windowController, parent)
{
    // The toolbar is a child view controller; its view is reparented into m_toolbarContainerView
    // in viewDidLoad.
    m_toolbarViewController = new KTToolbarViewController(QString::fromLatin1(KTToolbarViewController::kNibName),
                                                          windowController, this);
    addChildViewController(m_toolbarViewController);
    // Icon order must match the state numbers: toolbarIconClickedNamed maps index 1 to Favorites
    // and 2 to Recent, and setLibraryState uses the state itself as the icon index.
    m_toolbarViewController->addIconWithNameAndIconText(QStringLiteral("Frame icon"), tr(kAllLabel));
    m_toolbarViewController->addIconWithNameAndIconText(QStringLiteral("Favorite icon"), tr(kFavoritesLabel));
    m_toolbarViewController->addIconWithNameAndIconText(QStringLiteral("Recent frames icon"), tr(kRecentLabel));
    // Name order serves the three levels and Favorites; the lastUsed order, with the opposite
    // flag, serves Recent.
    m_sortByNameDescriptorsArray = {platform::SortDescriptor(QStringLiteral("name"), true)};
    m_sortByLastUsedDescriptorsArray = {platform::SortDescriptor(QStringLiteral("lastUsed"), false)};
}

KTLibraryViewController::~KTLibraryViewController()
{
    // The observer lambdas capture this, so they must be removed before the controller goes away.
    for (auto id : std::as_const(m_observers))
        platform::NotificationCenter::defaultCenter().removeObserver(id);
    // Deleting a null pointer does nothing, so a panel or menu that was never created is fine
    // here.
    delete m_detailsPanel.data();
    delete m_libraryPopUpMenu;
}

// --- collaborators ---

platform::ManagedObjectContext *KTLibraryViewController::managedObjectContext() const
{
    // An explicitly set context takes precedence over the shared store's; with neither, the
    // display routines fetch nothing and show an empty list.
    if (m_context)
        return m_context;
    LibraryStore *store = LibraryStore::shared();
    return store ? store->managedObjectContext() : nullptr;
}

std::shared_ptr<KTTemplate> KTLibraryViewController::docTemplate() const
{
    // An explicitly set template takes precedence; otherwise it comes from the design document of
    // this window controller, or null if there is none.
    if (m_docTemplate)
        return m_docTemplate;
    KTDesignDocumentInterface *doc = KTDesignDocumentInterface::ofWindowController(windowController());
    return doc ? doc->docTemplate() : nullptr;
}

KTLayersPaletteInterface *KTLibraryViewController::layersPaletteController() const
{
    // Both paths use dynamic_cast, so an object that does not implement KTLayersPaletteInterface
    // gives null rather than a wrong pointer.
    if (m_palette)
        return dynamic_cast<KTLayersPaletteInterface *>(m_palette.data());
    if (auto *window = qobject_cast<XSDocumentWindowController *>(windowController()))
        return dynamic_cast<KTLayersPaletteInterface *>(window->layersPaletteController());
    return nullptr;
}

// --- view ---

QWidget *KTLibraryViewController::loadView()
{
    // Widgets are created here without geometry; viewFrameChanged lays them out, first from
    // viewDidLoad and then on every Resize seen by the event filter.
    auto *root = new QWidget;
    m_root = root;
    root->setObjectName(nibName());
    root->setMinimumSize(200, 240);

    m_toolbarContainerView = new QWidget(root);
    m_toolbarContainerView->setObjectName(QStringLiteral("toolbarContainerView"));
    m_navigationBarView = new KTNavigationBarView(root);
    m_collectionView = new VLCollectionView(root);
    m_collectionView->setObjectName(QString::fromLatin1(kCellIdentifier));
    // The model is fed only from refilter, so it always mirrors m_filteredContent row for row.
    m_model = new KTLibraryContentModel(this);
    m_collectionView->setModel(m_model);
    m_collectionView->setIconSize(QSize(KTLibraryContentModel::kIconSide, KTLibraryContentModel::kIconSide));
    // Room for the icon and two lines of its name; as many columns as fit.
    m_collectionView->setTileMetrics(KTLibraryContentModel::kIconSide + 8,
                                     KTLibraryContentModel::kIconSide + 22
                                         + 2 * QFontMetrics(m_collectionView->font()).lineSpacing());
    m_collectionView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_collectionView->setFrameShape(QFrame::NoFrame);
    m_collectionView->setStyleSheet(QStringLiteral("QListView { background: rgb(58, 58, 60); color: rgb(220, 220, 220); }"));
    m_searchField = new QLineEdit(root);
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setPlaceholderText(tr("Search"));
    m_searchField->setClearButtonEnabled(true);
    // textEdited fires only on user edits, not on setText() or clear(). That is why setSearchText
    // calls searchChanged itself, and why code that clears the field must refresh the content
    // afterwards.
    connect(m_searchField, &QLineEdit::textEdited, this, [this] { searchChanged(); });
    connect(m_collectionView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { showDetailsOfSelection(); });
    // The filter supplies the root's resize, window-activation and key events to eventFilter.
    root->installEventFilter(this);
    // A level up or down the navigation bar, as in a file manager's history.
    auto *levelUp = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), root, [this] { moveToBeginningOfLine(); });
    // WidgetWithChildrenShortcut makes the shortcut fire only while focus is inside the panel.
    levelUp->setContext(Qt::WidgetWithChildrenShortcut);
    levelUp->setObjectName(QStringLiteral("moveToBeginningOfLineShortcut"));
    auto *levelDown = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Right), root, [this] { moveToEndOfLine(); });
    levelDown->setContext(Qt::WidgetWithChildrenShortcut);
    levelDown->setObjectName(QStringLiteral("moveToEndOfLineShortcut"));
    return root;
}

void KTLibraryViewController::viewDidLoad()
{
    QWidget *root = view();
    // The icons of the three states.
    QWidget *toolbar = m_toolbarViewController->view();
    // The container's geometry, and the toolbar's with it, is set in viewFrameChanged.
    toolbar->setParent(m_toolbarContainerView);
    toolbar->show();
    m_toolbarViewController->setDelegate(this);
    m_toolbarViewController->displayToolbar();
    m_toolbarViewController->setSelectedIcon(0);

    // Component indexes are compared directly with the level constants elsewhere, so this order
    // must match CollectionsLevel, SetsLevel and FramesLevel.
    for (const char *title : {"Collections", "Sets", "Frames"})
        m_navigationBarView->addComponent(tr(title));
    m_navigationBarActiveComponent = CollectionsLevel;
    m_navigationBarView->setActiveComponent(0);
    m_navigationBarView->setDelegate(this);

    // Lays out the widgets once before any content is shown, since no Resize may have reached the
    // filter yet.
    viewFrameChanged();
    setLibraryState(LibraryState);
    displayCollections();

    auto &center = platform::NotificationCenter::defaultCenter();
    // flagsChanged expects the notification's sender to be the key event itself.
    m_observers << center.addObserver(
        QString::fromLatin1(XSDocumentWindowController::kFlagsChangedNotification), nullptr,
        [this](const platform::Notification &n) { flagsChanged(n); }, this);
    m_observers << center.addObserver(
        QString::fromLatin1(KTFrameLibraryImporter::kFinishedImportingFramesNotification), nullptr,
        [this](const platform::Notification &) {
            // Icons are dropped before the rebuild, so imported frames are drawn from fresh data.
            if (m_model)
                m_model->clearIcons();
            refreshLibraryViewKeepingSelection(true);
        },
        this);
    m_collectionView->setVlDelegate(this);
    Q_UNUSED(root);
}

bool KTLibraryViewController::eventFilter(QObject *watched, QEvent *event)
{
    // Only events on the root view are handled here; everything else goes straight to the base
    // class.
    if (watched == m_root.data()) {
        switch (event->type()) {
        case QEvent::Resize:
            viewFrameChanged();
            break;
        case QEvent::WindowActivate:
            // Refreshing on activation picks up library changes made while the window was in the
            // background.
            refreshLibraryViewKeepingSelection(true);
            break;
        case QEvent::KeyPress: {
            auto *key = static_cast<QKeyEvent *>(event);
            // A true result consumes the key, so the focused child never sees it.
            if (handleKey(key->key(), key->text()))
                return true;
            break;
        }
        default:
            break;
        }
    }
    return XSViewController::eventFilter(watched, event);
}

void KTLibraryViewController::viewFrameChanged()
{
    // Before loadView there are no widgets to place.
    if (!m_root)
        return;
    const int w = m_root->width();
    const int h = m_root->height();
    // From the top: toolbar from 0 to 62, navigation bar from 70 to 92, list from kTopBand to the
    // bottom band, search field in the bottom band. At the minimum size of 200 by 240, the list is
    // 200 by 104 at y 101 and the search field is at y 210.
    m_toolbarContainerView->setGeometry(0, 0, w, 62);
    if (QWidget *toolbar = m_toolbarViewController->view())
        toolbar->setGeometry(m_toolbarContainerView->rect());
    m_navigationBarView->setGeometry(6, 70, std::max(0, w - 12), 22);
    m_collectionView->setGeometry(0, kTopBand, w, std::max(0, h - kTopBand - kBottomBand));
    m_searchField->setGeometry(8, h - kBottomBand + 5, std::max(0, w - 16), 24);
    // Recomputes how many tile columns fit in the new width.
    m_collectionView->doItemsLayout();
}

void KTLibraryViewController::activateViewController()
{
    // Forces the view to load, so the widgets below exist.
    view();
    if (m_root && m_collectionView)
        QWidget::setTabOrder(m_searchField, m_collectionView);
    refreshLibraryViewKeepingSelection(true);
}

void KTLibraryViewController::flagsChanged(const platform::Notification &notification)
{
    // A static cast, so the sender must be a QKeyEvent or null.
    const auto *event = static_cast<const QKeyEvent *>(notification.sender);
    if (!event)
        return;
    // The Alt key's own press and release say it best; other keys carry it
    // in their modifiers.
    if (event->key() == Qt::Key_Alt)
        m_altKeyIsPressed = event->type() == QEvent::KeyPress;
    else
        m_altKeyIsPressed = event->modifiers() & Qt::AltModifier;
}

// --- states ---

void KTLibraryViewController::setLibraryState(quint32 state)
{
    // Valid states run from 0 to RecentState; anything higher is logged and ignored.
    if (state > RecentState) {
        platform::logLine(QStringLiteral("Wrong New Library State: %1").arg(state));
        return;
    }
    // Every branch below touches widgets, so the view must be loaded first.
    view();
    m_libraryState = state;
    // clear() does not refilter on its own; the refresh in each branch then refilters with an
    // empty search.
    if (m_searchField)
        m_searchField->clear();
    // toolbarIconClickedNamed also leads here, and by then the icon is already selected.
    if (m_toolbarViewController->selectedIcon() != state)
        m_toolbarViewController->setSelectedIcon(state);
    switch (state) {
    case LibraryState:
        m_navigationBarView->setEnabledForMouse(true);
        m_navigationBarView->setVisible(true);
        m_collectionView->setSelectionMode(QAbstractItemView::SingleSelection);
        refreshLibraryViewKeepingSelection(true);
        break;
    case FavoritesState:
        m_navigationBarView->setEnabledForMouse(false);
        m_navigationBarView->setVisible(false);
        // Only Favorites allows several selected items, so several can be removed at once.
        m_collectionView->setSelectionMode(QAbstractItemView::ExtendedSelection);
        refreshFavorites();
        break;
    default:
        m_navigationBarView->setEnabledForMouse(false);
        m_navigationBarView->setVisible(false);
        m_collectionView->setSelectionMode(QAbstractItemView::SingleSelection);
        refreshRecentContentApplying(nullptr);
        break;
    }
    // Emitted after the new content is in place.
    emit libraryStateChanged();
}

void KTLibraryViewController::toggleView()
{
    // Cycles through All, Favorites, Recent and back to All, relying on the states being numbered
    // 0 to 2 in toolbar order.
    setLibraryState((m_libraryState + 1) % 3);
}

void KTLibraryViewController::toolbarIconClickedNamed(quint64 index, const QString &)
{
    // Any index other than 1 or 2 means the All state.
    const quint32 state = index == 1 ? FavoritesState : index == 2 ? RecentState : LibraryState;
    // When the view is not loaded, the call goes through even for the current state so that it
    // loads and shows that state.
    if (state != m_libraryState || !m_root)
        setLibraryState(state);
}

// The flag is ignored. The refresh follows the state and then m_lastDisplayedObject: null shows
// collections, a FrameSet shows its frames, and any other item is treated as a collection.
void KTLibraryViewController::refreshLibraryViewKeepingSelection(bool)
{
    if (m_libraryState == RecentState) {
        refreshRecentContentApplying(nullptr);
    } else if (m_libraryState == FavoritesState) {
        refreshFavorites();
    } else if (!m_lastDisplayedObject) {
        displayCollections();
    } else if (auto *set = dynamic_cast<FrameSet *>(m_lastDisplayedObject)) {
        displayFramesInSet(set);
    } else {
        displaySetsInCollection(m_lastDisplayedObject);
    }
}

// --- levels ---

void KTLibraryViewController::displayCollections()
{
    // Null marks the collections level for refreshLibraryViewKeepingSelection.
    m_lastDisplayedObject = nullptr;
    QList<KTLibraryEntry> entries;
    if (platform::ManagedObjectContext *moc = managedObjectContext()) {
        for (FrameCollection *c : VLBlocksAdditions::fetchAll<FrameCollection>(*moc, {}, m_sortByNameDescriptorsArray))
            entries << KTLibraryEntry(c);
        // The More Frames button is always the last entry, and only when there is a context;
        // without a set target, its action goes to the application instance.
        QObject *target = m_moreFramesTarget ? m_moreFramesTarget.data() : QCoreApplication::instance();
        entries << KTLibraryEntry(std::make_shared<KTButtonFrame>(tr(kMoreFramesName), target,
                                                                  QByteArray(kMoreFramesAction),
                                                                  QString::fromLatin1(kMoreFramesIconName)));
    }
    setContent(entries);
    // Selecting the first entry shows its details straight away; an empty list leaves nothing
    // selected.
    if (!m_filteredContent.isEmpty())
        selectItemAtIndex(0);
}

void KTLibraryViewController::displaySetsInCollection(LibraryItem *collection)
{
    m_lastDisplayedObject = collection;
    QList<KTLibraryEntry> entries;
    platform::ManagedObjectContext *moc = managedObjectContext();
    if (moc && collection) {
        const auto sets = VLBlocksAdditions::fetchAll<FrameSet>(
            *moc,
            [collection] {
                return [collection](const platform::ManagedObject &o) {
                    return static_cast<const FrameSet &>(o).framecollection() == collection;
                };
            },
            m_sortByNameDescriptorsArray);
        for (FrameSet *set : sets)
            entries << KTLibraryEntry(set);
    }
    setContent(entries);
    if (!m_filteredContent.isEmpty())
        selectItemAtIndex(0);
}

void KTLibraryViewController::displayFramesInSet(FrameSet *set)
{
    m_lastDisplayedObject = set;
    QList<KTLibraryEntry> entries;
    platform::ManagedObjectContext *moc = managedObjectContext();
    if (moc && set) {
        const auto frames = VLBlocksAdditions::fetchAll<Frame>(
            *moc,
            [set] {
                return [set](const platform::ManagedObject &o) { return static_cast<const Frame &>(o).frameset() == set; };
            },
            m_sortByNameDescriptorsArray);
        for (Frame *frame : frames)
            entries << KTLibraryEntry(frame);
    }
    setContent(entries);
    if (!m_filteredContent.isEmpty())
        selectItemAtIndex(0);
}

// The index refers to the filtered list; entries that are not collections, such as the button,
// give a null collection() and are ignored.
void KTLibraryViewController::displaySetsInCollectionIndex(qsizetype index)
{
    if (index < 0 || index >= m_filteredContent.size())
        return;
    if (LibraryItem *item = m_filteredContent.at(index).collection())
        displaySetsInCollection(item);
}

// Unlike the levels, Favorites selects nothing after refreshing; a frame with no favorite value
// counts as not a favorite.
void KTLibraryViewController::refreshFavorites()
{
    QList<KTLibraryEntry> entries;
    if (platform::ManagedObjectContext *moc = managedObjectContext()) {
        const auto frames = VLBlocksAdditions::fetchAll<Frame>(
            *moc,
            [] {
                return [](const platform::ManagedObject &o) {
                    return static_cast<const Frame &>(o).isFavorite().value_or(false);
                };
            },
            m_sortByNameDescriptorsArray);
        for (Frame *frame : frames)
            entries << KTLibraryEntry(frame);
    }
    setContent(entries);
}

void KTLibraryViewController::refreshRecentContentApplying(Frame *frame)
{
    // A frame already in the list is moved to the front without fetching again. For example,
    // content A, B, C with C picked becomes C, A, B, with C selected. Otherwise the recent list is
    // fetched anew.
    const qsizetype i = frame ? m_content.indexOf(KTLibraryEntry(frame)) : -1;
    if (i >= 0) {
        QList<KTLibraryEntry> reordered = m_content;
        reordered.move(i, 0);
        setContent(reordered);
        selectItemAtIndex(0);
        return;
    }
    QList<KTLibraryEntry> entries;
    if (platform::ManagedObjectContext *moc = managedObjectContext()) {
        // Only frames someone put into a design; a frame never used has no date.
        const auto used = [] {
            return [](const platform::ManagedObject &o) { return static_cast<const Frame &>(o).lastUsed().isValid(); };
        };
        for (Frame *f : VLBlocksAdditions::fetchAll<Frame>(*moc, used, m_sortByLastUsedDescriptorsArray, kRecentLimit))
            entries << KTLibraryEntry(f);
    }
    setContent(entries);
}

// --- content, selection, search ---

void KTLibraryViewController::setContent(const QList<KTLibraryEntry> &content)
{
    // The only place m_content changes; the refilter keeps m_filteredContent and the model in step
    // with it.
    m_content = content;
    refilter();
}

QString KTLibraryViewController::searchText() const
{
    return m_searchField ? m_searchField->text() : QString();
}

void KTLibraryViewController::setSearchText(const QString &text)
{
    view();
    m_searchField->setText(text);
    searchChanged();
}

void KTLibraryViewController::searchChanged()
{
    refilter();
}

void KTLibraryViewController::clearSearch()
{
    if (m_searchField)
        m_searchField->clear();
}

void KTLibraryViewController::refilter()
{
    // An empty search keeps every entry; otherwise only names that contain the text under
    // containsCD are kept, in their original order.
    const QString text = searchText();
    if (text.isEmpty()) {
        m_filteredContent = m_content;
    } else {
        m_filteredContent.clear();
        for (const KTLibraryEntry &entry : std::as_const(m_content)) {
            if (platform::TextMatching::containsCD(entry.name(), text))
                m_filteredContent << entry;
        }
    }
    if (m_model)
        m_model->setEntries(m_filteredContent);
}

QList<int> KTLibraryViewController::selectedIndexes() const
{
    QList<int> rows;
    if (!m_collectionView || !m_collectionView->selectionModel())
        return rows;
    for (const QModelIndex &index : m_collectionView->selectionModel()->selectedIndexes())
        rows << index.row();
    // The selection model does not promise row order, so the rows are sorted: selectedIndex is the
    // lowest row and lastSelectedEntry the highest, not the most recently clicked.
    std::sort(rows.begin(), rows.end());
    return rows;
}

int KTLibraryViewController::selectedIndex() const
{
    const QList<int> rows = selectedIndexes();
    return rows.isEmpty() ? -1 : rows.first();
}

QList<KTLibraryEntry> KTLibraryViewController::selectedItems() const
{
    QList<KTLibraryEntry> items;
    for (int row : selectedIndexes()) {
        // Skips stale rows that lie past the end of the filtered list.
        if (row < m_filteredContent.size())
            items << m_filteredContent.at(row);
    }
    return items;
}

KTLibraryEntry KTLibraryViewController::lastSelectedEntry() const
{
    const QList<KTLibraryEntry> items = selectedItems();
    return items.isEmpty() ? KTLibraryEntry() : items.last();
}

LibraryItem *KTLibraryViewController::lastSelectedItem() const
{
    return lastSelectedEntry().libraryItem();
}

qsizetype KTLibraryViewController::indexInFiltered(const LibraryItem *item) const
{
    for (qsizetype i = 0; i < m_filteredContent.size(); ++i) {
        // A null item never matches, so the result is -1.
        if (item && m_filteredContent.at(i).libraryItem() == item)
            return i;
    }
    return -1;
}

void KTLibraryViewController::selectItemAtIndex(int index)
{
    if (!m_collectionView || index < 0 || index >= m_filteredContent.size())
        return;
    const QModelIndex modelIndex = m_model->index(index);
    // Clearing first leaves exactly one selected item even in extended selection; setting the
    // current index with NoUpdate moves the cursor without changing that selection.
    m_collectionView->selectionModel()->clearSelection();
    m_collectionView->selectionModel()->select(modelIndex, QItemSelectionModel::Select);
    m_collectionView->selectionModel()->setCurrentIndex(modelIndex, QItemSelectionModel::NoUpdate);
    m_collectionView->scrollTo(modelIndex, QAbstractItemView::EnsureVisible);
    showDetailsOfSelection();
}

// --- navigation ---

void KTLibraryViewController::setBarComponent(quint64 component)
{
    // Only moves the bar's highlight; the content does not change.
    if (m_navigationBarView)
        m_navigationBarView->setActiveComponent(qint64(component));
}

void KTLibraryViewController::selectedComponentInNavigationBarView(qint64 component, KTNavigationBarView *)
{
    // The navigation bar has meaning only in the All state.
    if (m_libraryState != LibraryState)
        return;
    clearSearch();
    // a is the level being left and c the one chosen; a negative component is treated as the
    // collections level.
    const quint64 a = m_navigationBarActiveComponent;
    const quint64 c = quint64(std::max<qint64>(component, 0));
    // Taken before any display routine replaces the content.
    const QList<KTLibraryEntry> selected = selectedItems();
    if (c == CollectionsLevel) {
        displayCollections();
        // Returning to collections reselects the collection of the set last entered.
        if (m_currentSet) {
            const qsizetype i = indexInFiltered(m_currentSet->framecollection());
            if (i >= 0)
                selectItemAtIndex(int(i));
        }
    } else if (selected.isEmpty() && a < c) {
        setBarComponent(a);
    } else if (c == FramesLevel) {
        // Going from sets to frames opens the first selected set, which also becomes the
        // remembered m_currentSet.
        if (a == SetsLevel) {
            if (FrameSet *set = selected.isEmpty() ? nullptr : selected.first().frameSet()) {
                m_currentSet = set;
                displayFramesInSet(set);
            } else {
                setBarComponent(a);
            }
        } else if (a == CollectionsLevel) {
            if (m_currentSet)
                displayFramesInSet(m_currentSet);
            else
                setBarComponent(a);
        }
    } else { // sets
        // Coming back up from frames shows the sets of the remembered set's collection.
        if (a != CollectionsLevel) {
            if (m_currentSet)
                displaySetsInCollection(m_currentSet->framecollection());
        } else {
            const KTLibraryEntry first = selected.isEmpty() ? KTLibraryEntry() : selected.first();
            // The More Frames button or a non-collection cannot be opened, so the bar is reset and
            // the active level stays a.
            if (first.button() || !first.collection()) {
                setBarComponent(a);
                return;
            }
            displaySetsInCollection(first.collection());
        }
        // Reselects the remembered set when it is in the new list.
        if (m_currentSet) {
            const qsizetype i = indexInFiltered(m_currentSet);
            if (i >= 0)
                selectItemAtIndex(int(i));
        }
    }
    // Read back from the bar, so a step that was reverted with setBarComponent(a) leaves the level
    // at a.
    m_navigationBarActiveComponent = quint64(std::max<qint64>(m_navigationBarView ? m_navigationBarView->activeComponent() : 0, 0));
}

void KTLibraryViewController::moveToBeginningOfLine()
{
    if (m_libraryState != LibraryState)
        return;
    const quint64 a = m_navigationBarActiveComponent;
    // Stops at level 0; when the bar already shows the target level, it beeps instead of moving.
    const quint64 next = a == 0 ? 0 : a - 1;
    if (qint64(next) == m_navigationBarView->activeComponent()) {
        QApplication::beep();
        return;
    }
    setBarComponent(next);
    selectedComponentInNavigationBarView(qint64(next), m_navigationBarView);
}

void KTLibraryViewController::moveToEndOfLine()
{
    if (m_libraryState != LibraryState)
        return;
    // Stops at FramesLevel, with the same beep when nothing would change.
    const quint64 next = std::min<quint64>(m_navigationBarActiveComponent + 1, FramesLevel);
    if (qint64(next) == m_navigationBarView->activeComponent()) {
        QApplication::beep();
        return;
    }
    setBarComponent(next);
    selectedComponentInNavigationBarView(qint64(next), m_navigationBarView);
}

// --- double click, keys, picking ---

void KTLibraryViewController::collectionViewDidDoubleClickOnItemAtIndexPath(VLCollectionView *,
                                                                           const QModelIndex &indexPath)
{
    const int row = indexPath.row();
    if (row < 0 || row >= m_filteredContent.size())
        return;
    const KTLibraryEntry entry = m_filteredContent.at(row);
    // Button entries run their action in every state.
    if (KTButtonFrame *button = entry.button()) {
        button->sendAction();
        return;
    }
    // In the All state, below the frames level, a double-click goes one level deeper: on a
    // collection it shows its sets, and on a set it shows its frames.
    if (m_libraryState == LibraryState && m_navigationBarActiveComponent != FramesLevel) {
        const quint64 next = m_navigationBarActiveComponent + 1;
        setBarComponent(next);
        selectedComponentInNavigationBarView(qint64(next), m_navigationBarView);
        return;
    }
    // At the frames level, and in Favorites or Recent, a double-click picks the frame.
    performItemSelection();
}

bool KTLibraryViewController::handleKey(int key, const QString &text)
{
    // Space is recognised by its text; Return and Enter by their key codes.
    const bool activate = key == Qt::Key_Return || key == Qt::Key_Enter || text == QStringLiteral(" ");
    const bool remove = key == Qt::Key_Backspace || key == Qt::Key_Delete;
    if (activate) {
        const QList<int> rows = selectedIndexes();
        if (!rows.isEmpty() && m_collectionView)
            collectionViewDidDoubleClickOnItemAtIndexPath(m_collectionView, m_model->index(rows.first()));
        // Activation keys are consumed even when nothing is selected.
        return true;
    }
    if (m_libraryState == FavoritesState) {
        if (remove)
            removeFromFavorites();
        return true; // every other key is dropped here
    }
    return false;
}

void KTLibraryViewController::performItemSelection()
{
    // Holding Alt while activating replaces the outermost frame instead of adding one.
    pickSelectedFrame(m_altKeyIsPressed);
}

void KTLibraryViewController::replaceOutermostFrame()
{
    pickSelectedFrame(true);
}

void KTLibraryViewController::pickSelectedFrame(bool replacingOutermost)
{
    // Uses the highest selected row; non-frame entries give null and nothing happens.
    Frame *frame = lastSelectedEntry().frame();
    const auto design = docTemplate();
    if (!frame || !design)
        return;
    // A new layer needs room under KTLayerLimit, unless it replaces an existing outermost frame
    // layer, which leaves the layer count unchanged.
    if (!(replacingOutermost && design->topmostFrameLayer()) && !KTLayerLimit::roomForAnotherLayer(*design))
        return;
    const std::shared_ptr<KTFrameLayer> layer = KTFrameLayer::frameLayerFromFrame(
        frame, KTFrameLayer::NewLayerSettings::fromDefaults(platform::UserDefaults::standard()));
    if (!layer)
        return;

    // The analytics event carries only the names that are set.
    QVariantMap properties;
    if (FrameSet *set = frame->frameset()) {
        if (FrameCollection *collection = set->framecollection(); collection && !collection->name().isNull())
            properties.insert(QStringLiteral("Collection"), collection->name());
        if (!set->name().isNull())
            properties.insert(QStringLiteral("Set"), set->name());
    }
    if (!frame->name().isNull())
        properties.insert(QStringLiteral("Frame"), frame->name());
    VLWAnalytics::trackEventProperties(QString::fromLatin1(kAddedLayerEvent), properties);

    KTLayersPaletteInterface *palette = layersPaletteController();
    // A frame replacing the outermost one is one step for Undo, not a removal
    // and an addition.
    QUndoStack *stack = nullptr;
    if (replacingOutermost) {
        const std::shared_ptr<KTFrameLayer> outermost = design->topmostFrameLayer();
        if (outermost) {
            // The new layer copies the outermost layer's settings before that layer is removed.
            layer->applySettingsFromLayer(*outermost);
            // Removing through the palette, when its widget exists, records the step on its undo
            // stack; otherwise the layer is removed from the template directly.
            if (palette && palette->layersPaletteWidget()) {
                stack = palette->undoStack();
                // endMacro below runs only when a stack was found here, so the macro is always
                // closed.
                if (stack)
                    stack->beginMacro(tr("Replace Layer"));
                palette->removeLayer(outermost.get());
            } else {
                design->removeLayer(outermost);
            }
        } else {
            // With no layer to take settings from, the shadow is off.
            layer->setDropShadow(false);
            layer->setShadowLength(0);
            layer->setShadowOffsetScaleFactor(0);
        }
    }
    // The layer goes into the template first; the palette is then told about it, selects it and is
    // notified that it was added.
    design->addTopmostFrameLayer(layer);
    if (palette) {
        palette->addFrameLayer(layer);
        palette->selectLayer(layer.get());
        palette->layerWasAdded(layer);
    }
    if (stack)
        stack->endMacro();
    // In Recent, the picked frame moves to the front of the list shown.
    if (m_libraryState == RecentState)
        refreshRecentContentApplying(frame);
}
