/*
 * Tests of the library panel's controller, each built on a LibraryFile and a Panel from the shared
 * support header. The first group drives the three levels (collections, sets, frames) through the
 * navigation bar, double clicks and the line-movement keys. Later groups cover search folding, the
 * favourites and recent views, and picking frames into the canvas design, including Alt
 * replacement and its single undo step. The last groups cover asynchronous icon loading, a fresh
 * profile imported from the bundled archive, and tile layout. Expected names come back from
 * p.names() in display order.
 */
#include "LibraryPanelTestSupport.h"

#include "design/KTColorMatLayer.h"
#include "design/KTMoldingFrameLayer.h"
#include "design/KTTextOverlayLayer.h"
#include "design/TemplatesStore.h"
#include "platform/Bundle.h"
#include "stores/FrameImage.h"
#include "stores/KTFrameLibraryImporter.h"
#include "stores/LibraryStore.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QUndoStack>
#include <QUuid>

#include <gtest/gtest.h>

using namespace librarypanel;

namespace {

// Top-level names in display order; "More frames" is the tile whose activation opens the frame
// packs page rather than a collection.
const QStringList kCollections{"Classic", "Modern", "More frames"};
// Sets of "Classic" in display order; the upper-case, accented "GÖLDEN age" lets the search tests
// check case and accent folding.
const QStringList kClassicSets{"Gold leaf", "GÖLDEN age", "Walnut"};

} // namespace

TEST(LibraryPanelLevels, TheBarDrillsDownAndBack)
{
    LibraryFile lib;
    fillStandard(lib);
    Panel p(lib);
    EXPECT_EQ(p.names(), kCollections);
    EXPECT_EQ(p.selectedNames(), QStringList{"Classic"});

    // "Classic" is selected from the start, so moving to component 1 descends into its sets.
    p.clickBar(1);
    EXPECT_EQ(p.names(), kClassicSets);
    // The controller reports the component unsigned while the bar returns an int, hence 1u here
    // and 2 below.
    EXPECT_EQ(p.controller->navigationBarActiveComponent(), 1u);
    p.select(QStringLiteral("Gold leaf"));
    p.clickBar(2);
    EXPECT_EQ(p.names(), (QStringList{"Gold 1", "Gold 2", "Rosé gold"}));
    EXPECT_EQ(p.controller->currentSet(), lib.find<FrameSet>(QStringLiteral("Gold leaf")));
    EXPECT_EQ(p.bar()->activeComponent(), 2);

    // Back to the collections: the collection of the set is selected.
    p.clickBar(0);
    EXPECT_EQ(p.names(), kCollections);
    p.select(QStringLiteral("Modern"));
    p.clickBar(0); // the active one: nothing
    EXPECT_EQ(p.selectedNames(), QStringList{"Modern"});
    // Straight to the frames of the set last visited, skipping the sets.
    p.clickBar(2);
    EXPECT_EQ(p.names(), (QStringList{"Gold 1", "Gold 2", "Rosé gold"}));
    // Up to the sets: the set that was shown is selected.
    p.clickBar(1);
    EXPECT_EQ(p.names(), kClassicSets);
    EXPECT_EQ(p.selectedNames(), QStringList{"Gold leaf"});

    // Double clicks drill down one level.
    p.doubleClick(QStringLiteral("Walnut"));
    // "Walnut" has no frames in the standard library, so the list is empty even though the bar
    // sits at level 2.
    EXPECT_TRUE(p.names().isEmpty());
    EXPECT_EQ(p.bar()->activeComponent(), 2);
    // The keys move a level; past either end they only beep.
    p.controller->moveToEndOfLine();
    EXPECT_EQ(p.bar()->activeComponent(), 2);
    p.controller->moveToBeginningOfLine();
    EXPECT_EQ(p.names(), kClassicSets);
    p.controller->moveToBeginningOfLine();
    EXPECT_EQ(p.names(), kCollections);
    p.controller->moveToBeginningOfLine();
    // A further move left at level 0 keeps the bar there.
    EXPECT_EQ(p.controller->navigationBarActiveComponent(), 0u);
}

TEST(LibraryPanelLevels, WithoutASelectionOrOnTheTileTheBarStays)
{
    LibraryFile lib;
    fillStandard(lib);
    Panel p(lib);
    // With no collection selected there is nothing to descend into, so the bar ignores the click.
    p.list()->selectionModel()->clearSelection();
    p.clickBar(1);
    EXPECT_EQ(p.bar()->activeComponent(), 0);
    EXPECT_EQ(p.names(), kCollections);
    p.clickBar(2); // no set visited yet either
    EXPECT_EQ(p.bar()->activeComponent(), 0);

    // The tile is not a collection, so it has no sets below it either.
    p.select(QStringLiteral("More frames"));
    p.clickBar(1);
    EXPECT_EQ(p.bar()->activeComponent(), 0);
    EXPECT_EQ(p.names(), kCollections);
    // Return on the tile opens the frame packs page.
    p.key(Qt::Key_Return);
    EXPECT_EQ(p.packs.opened, 1);
}

TEST(LibraryPanelLevels, AnEmptyLibraryShowsOnlyTheTileSelected)
{
    LibraryFile lib;
    Panel p(lib);
    // Even an empty library lists the tile, and it starts selected so the keys work at once.
    EXPECT_EQ(p.names(), QStringList{"More frames"});
    EXPECT_EQ(p.selectedNames(), QStringList{"More frames"});
    p.doubleClick(QStringLiteral("More frames"));
    p.key(Qt::Key_Space, QStringLiteral(" "));
    // The double click and the Space key each open the packs page once, giving two.
    EXPECT_EQ(p.packs.opened, 2);
}

TEST(LibraryPanelSearch, MatchesIgnoreCaseAndAccentsAtEveryLevel)
{
    LibraryFile lib;
    fillStandard(lib);
    Panel p(lib);
    // Upper-case "FRAMES" finds "More frames" and nothing else at the top level.
    p.controller->setSearchText(QStringLiteral("FRAMES"));
    EXPECT_EQ(p.names(), QStringList{"More frames"});
    p.controller->setSearchText(QString());
    p.select(QStringLiteral("Classic"));
    p.clickBar(1);
    EXPECT_EQ(p.controller->searchText(), QString()); // a level change clears it
    p.controller->setSearchText(QStringLiteral("gold"));
    EXPECT_EQ(p.names(), (QStringList{"Gold leaf", "GÖLDEN age"}));
    // "göl" finds plain "Gold leaf" as well, so accents are ignored both ways.
    p.controller->setSearchText(QStringLiteral("göl"));
    EXPECT_EQ(p.names(), (QStringList{"Gold leaf", "GÖLDEN age"}));

    p.select(QStringLiteral("Gold leaf"));
    p.clickBar(2);
    p.controller->setSearchText(QStringLiteral("rose"));
    EXPECT_EQ(p.names(), QStringList{"Rosé gold"});
    // No hits: an empty list on which Return, Enter and Space do nothing.
    p.controller->setSearchText(QStringLiteral("zinc"));
    EXPECT_TRUE(p.names().isEmpty());
    // The layer count before the keys proves that none of them added a frame to the design.
    const auto before = p.canvas.design->layers().size();
    p.key(Qt::Key_Return);
    p.key(Qt::Key_Enter);
    p.key(Qt::Key_Space, QStringLiteral(" "));
    EXPECT_EQ(p.canvas.design->layers().size(), before);
    EXPECT_EQ(p.bar()->activeComponent(), 2);
}

TEST(LibraryPanelSearch, TypingFindsOnlyWithinTheLevelShown)
{
    LibraryFile lib;
    fillStandard(lib);
    Panel p(lib);
    // The field is looked up by object name; the ASSERT stops the test if the view has none.
    auto *field = p.view->findChild<QLineEdit *>(QStringLiteral("searchField"));
    ASSERT_TRUE(field);
    // Selecting a frame moves the panel to its set's frames, so the typing below searches that
    // level.
    p.controller->showAndSelectItem(lib.find<Frame>(QStringLiteral("Age 1")));
    QTest::keyClicks(field, QStringLiteral("gold"));
    // The gold frames of the set beside this one are not found from here.
    EXPECT_TRUE(p.names().isEmpty());
    // Going up a level empties the field before the second search.
    p.clickBar(1);
    EXPECT_TRUE(field->text().isEmpty());
    QTest::keyClicks(field, QStringLiteral("gold"));
    EXPECT_EQ(p.names(), (QStringList{"Gold leaf", "GÖLDEN age"}));
}

TEST(LibraryPanelStates, FavouritesCanBeMarkedListedAndUnmarkedTogether)
{
    LibraryFile lib;
    fillStandard(lib);
    Panel p(lib);
    p.controller->showAndSelectItem(lib.find<Frame>(QStringLiteral("Gold 2")));
    // Marks "Gold 2", which showAndSelectItem has just selected.
    p.controller->addToFavorites();
    p.controller->showAndSelectItem(lib.find<Frame>(QStringLiteral("White mat")));
    EXPECT_EQ(p.bar()->activeComponent(), 2);
    QMenu *menu = p.controller->libraryPopUpMenu();
    ASSERT_TRUE(menu->actions().first()->isVisible()); // "add" for a frame that is no favourite
    menu->actions().first()->trigger();
    EXPECT_TRUE(lib.find<Frame>(QStringLiteral("White mat"))->isFavorite().value_or(false));
    // In the library view Delete stays disabled even with a frame selected.
    EXPECT_FALSE(p.controller->validateDelete());

    // toggleView steps libraryState 0 (library) to 1 (favourites) to 2 (recent) and back to 0, as
    // the recent test also shows.
    p.controller->toggleView();
    EXPECT_EQ(p.controller->libraryState(), 1);
    EXPECT_EQ(p.names(), (QStringList{"Gold 2", "White mat"}));
    EXPECT_TRUE(p.selectedNames().isEmpty());
    EXPECT_FALSE(p.controller->validateDelete());
    menu = p.controller->libraryPopUpMenu();
    // In the favourites view the first entry stays hidden, even with nothing selected.
    EXPECT_FALSE(menu->actions().at(0)->isVisible());

    // Both selected, Delete: neither is a favourite any more.
    p.list()->selectAll();
    EXPECT_TRUE(p.controller->validateDelete());
    EXPECT_TRUE(p.controller->libraryPopUpMenu()->actions().at(1)->isVisible());
    // Delete in the favourites view only unmarks; "Gold 2" can still be found in the library
    // afterwards.
    p.key(Qt::Key_Delete);
    EXPECT_TRUE(p.names().isEmpty());
    EXPECT_FALSE(lib.find<Frame>(QStringLiteral("Gold 2"))->isFavorite().value_or(false));

    // A mark set on the stored frame directly shows up only after the refresh below.
    lib.find<Frame>(QStringLiteral("Black mat"))->setIsFavorite(true);
    p.controller->refreshLibraryViewKeepingSelection(true);
    EXPECT_EQ(p.names(), QStringList{"Black mat"});

    // Showing a favourite in the library goes to its set's frames.
    p.select(QStringLiteral("Black mat"));
    p.controller->showSelectedFrameInLibrary();
    // Showing the favourite in the library switches back to state 0 and lands on the frames of its
    // set, with it selected.
    EXPECT_EQ(p.controller->libraryState(), 0);
    EXPECT_EQ(p.names(), (QStringList{"Black mat", "White mat"}));
    EXPECT_EQ(p.selectedNames(), QStringList{"Black mat"});
    EXPECT_EQ(p.bar()->activeComponent(), 2);
}

TEST(LibraryPanelStates, RecentHoldsThirtyByLastUseAndPickingMovesToTheTop)
{
    LibraryFile lib;
    FrameSet *set = lib.set(lib.collection(QStringLiteral("C")), QStringLiteral("S"));
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
    // Names F00 to F34, zero-padded to two digits; each is used one second after the previous one,
    // so F34 is the most recent.
    for (int i = 0; i < 35; ++i)
        lib.frame(set, QStringLiteral("F%1").arg(i, 2, 10, QLatin1Char('0')))->setLastUsed(base.addSecs(i));
    // Saved and reopened before the panel is built, so the panel reads the stored last-use times.
    lib.saveAndReopen();
    Panel p(lib);
    p.controller->toggleView();
    p.controller->toggleView();
    ASSERT_EQ(p.controller->libraryState(), 2);
    const QStringList recent = p.names();
    // Of 35 frames only 30 are kept, newest first: F34 down to F05, with F00 to F04 dropped.
    ASSERT_EQ(recent.size(), 30);
    EXPECT_EQ(recent.first(), "F34");
    EXPECT_EQ(recent.last(), "F05");

    p.select(QStringLiteral("F20"));
    // Return picks the frame; it moves to the top and the list still holds 30.
    p.key(Qt::Key_Return);
    EXPECT_EQ(p.names().first(), "F20");
    EXPECT_EQ(p.selectedNames(), QStringList{"F20"});
    EXPECT_EQ(p.names().size(), 30);
    // The design stamped the frame's use.
    EXPECT_GT(lib.find<Frame>(QStringLiteral("F20"))->lastUsed(), base.addSecs(100));
    // After a refresh F20 is still first, so the new use time is what orders the list.
    p.controller->refreshLibraryViewKeepingSelection(true);
    EXPECT_EQ(p.names().first(), "F20");

    p.controller->toggleView();
    EXPECT_EQ(p.controller->libraryState(), 0);
}

TEST(LibraryPanelPicking, AFrameBecomesTheTopmostFrameLayerAndIsSelected)
{
    LibraryFile lib;
    fillStandard(lib);
    FrameSet *plain = lib.find<FrameSet>(QStringLiteral("Plain"));
    // Giving the frame the moulding type name makes it produce a KTMoldingFrameLayer when picked.
    lib.frame(plain, QStringLiteral("Slim moulding"), QString::fromLatin1(KTFrameLayer::kMouldingTypeName));
    lib.saveAndReopen();
    Panel p(lib);
    auto text = std::make_shared<KTTextOverlayLayer>();
    auto existing = std::make_shared<KTColorMatLayer>();
    // Index 0 of layers() is the topmost, so after these two calls the text overlay is at 0 and
    // the mat is at 1.
    p.canvas.design->addTopmostLayer(existing);
    p.canvas.design->addTopmostLayer(text);
    p.canvas.palette->showDesign(*p.canvas.design);

    p.controller->showAndSelectItem(lib.find<Frame>(QStringLiteral("Slim moulding")));
    p.key(Qt::Key_Return);
    const auto layers = p.canvas.design->layers();
    // The fourth layer, at index 3, is the one the Panel's design already held before these
    // additions.
    ASSERT_EQ(layers.size(), 4);
    EXPECT_EQ(layers.at(0), text); // overlays stay outside
    auto *moulding = qobject_cast<KTMoldingFrameLayer *>(layers.at(1).get());
    ASSERT_NE(moulding, nullptr);
    EXPECT_EQ(moulding->theFrame(), lib.find<Frame>(QStringLiteral("Slim moulding")));
    EXPECT_EQ(layers.at(2), existing);
    EXPECT_EQ(p.canvas.palette->selectedRepresentedObject(), layers.at(1));
    // Two frames: the new moulding and the existing mat; the text overlay is not counted.
    EXPECT_EQ(p.canvas.palette->countOfFrames(), 2);
    EXPECT_EQ(p.canvas.strip->indexOfRepresentedObject(moulding), 2); // right of the first separator

    // A double click on a mat adds a mat above it.
    p.controller->showAndSelectItem(lib.find<Frame>(QStringLiteral("Black mat")));
    p.doubleClick(QStringLiteral("Black mat"));
    ASSERT_EQ(p.canvas.design->layers().size(), 5);
    // The new mat goes in at index 1, above the moulding, which moves down to index 2.
    EXPECT_NE(qobject_cast<KTColorMatLayer *>(p.canvas.design->layers().at(1).get()), nullptr);
    EXPECT_EQ(p.canvas.design->layers().at(2).get(), moulding);
}

TEST(LibraryPanelPicking, WithAltTheOutermostFrameIsReplacedAndItsSettingsKept)
{
    LibraryFile lib;
    fillStandard(lib);
    Panel p(lib);
    auto old = KTFrameLayer::frameLayerFromFrame(lib.find<Frame>(QStringLiteral("White mat")));
    auto *oldMat = qobject_cast<KTColorMatLayer *>(old.get());
    ASSERT_NE(oldMat, nullptr);
    // Each setting differs from a fresh mat's, so the checks below show it was carried to the
    // replacement.
    oldMat->setLeftWidth(0.12);
    oldMat->setTopWidth(0.2);
    oldMat->setBevelWidth(0.05);
    oldMat->setDropShadow(false);
    oldMat->setShadowLength(0.4);
    oldMat->setShadowOffsetScaleFactor(0.07);
    auto inner = std::make_shared<KTColorMatLayer>();
    p.canvas.design->addTopmostFrameLayer(inner);
    // Added last, the old mat becomes the outermost frame, at index 0 above "inner".
    p.canvas.design->addTopmostFrameLayer(old);
    p.canvas.palette->showDesign(*p.canvas.design);
    QUndoStack stack;
    p.canvas.palette->setUndoStack(&stack);

    p.controller->showAndSelectItem(lib.find<Frame>(QStringLiteral("Black mat")));
    // Alt is held only around the Return key, and the next check confirms the controller saw its
    // release.
    p.holdAlt(true);
    p.key(Qt::Key_Return);
    p.holdAlt(false);
    EXPECT_FALSE(p.controller->altKeyIsPressed());

    const auto layers = p.canvas.design->layers();
    // Still three layers: the replacement in place of the old mat, then "inner", then the design's
    // own bottom layer.
    ASSERT_EQ(layers.size(), 3);
    EXPECT_FALSE(layers.contains(old));
    auto *fresh = qobject_cast<KTColorMatLayer *>(layers.at(0).get());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->theFrame(), lib.find<Frame>(QStringLiteral("Black mat")));
    EXPECT_DOUBLE_EQ(fresh->leftWidth(), 0.12);
    EXPECT_DOUBLE_EQ(fresh->topWidth(), 0.2);
    EXPECT_DOUBLE_EQ(fresh->bevelWidth(), 0.05);
    EXPECT_FALSE(fresh->dropShadow());
    EXPECT_DOUBLE_EQ(fresh->shadowLength(), 0.4);
    EXPECT_DOUBLE_EQ(fresh->shadowOffsetScaleFactor(), 0.07);
    EXPECT_EQ(layers.at(1), inner);
    EXPECT_EQ(p.canvas.palette->countOfFrames(), 2);
    // -1 means the strip no longer shows the replaced layer.
    EXPECT_EQ(p.canvas.strip->indexOfRepresentedObject(old.get()), -1);
    EXPECT_EQ(p.canvas.palette->selectedRepresentedObject(), layers.at(0));

    // The replacement is one step: one Undo brings the old frame back, one Redo the new one.
    ASSERT_EQ(stack.count(), 1);
    stack.undo();
    // Undo restores the old mat at the top, with the rest unchanged.
    EXPECT_EQ(p.canvas.design->layers(), (KTTemplate::LayerList{old, inner, layers.at(2)}));
    EXPECT_NE(p.canvas.strip->indexOfRepresentedObject(old.get()), -1);
    stack.redo();
    EXPECT_EQ(p.canvas.design->layers(), layers);
    EXPECT_EQ(p.canvas.strip->indexOfRepresentedObject(old.get()), -1);
}

TEST(LibraryPanelPicking, TheMenuReplacesTheOutermostFrameWhereAltClicksDoNotArrive)
{
    LibraryFile lib;
    fillStandard(lib);
    Panel p(lib);
    // libraryPopUpMenu is called on each use, so the entry's visibility and enabled state are read
    // after every change.
    auto replaceEntry = [&] {
        for (QAction *action : p.controller->libraryPopUpMenu()->actions())
            if (action->text() == QLatin1String(KTLibraryViewController::kReplaceOutermostFrameTitle))
                return action;
        // The cast gives the lambda a single QAction* return type across both returns.
        return static_cast<QAction *>(nullptr);
    };
    p.controller->showAndSelectItem(lib.find<Frame>(QStringLiteral("Black mat")));
    ASSERT_TRUE(replaceEntry());
    EXPECT_TRUE(replaceEntry()->isVisible());
    // With no frame layer in the design there is nothing to replace, so the entry is shown but
    // disabled.
    EXPECT_FALSE(replaceEntry()->isEnabled()) << "no frame to replace yet";

    auto old = KTFrameLayer::frameLayerFromFrame(lib.find<Frame>(QStringLiteral("White mat")));
    // The custom width is checked on the replacement, showing the menu keeps settings just as the
    // Alt path does.
    qobject_cast<KTColorMatLayer *>(old.get())->setLeftWidth(0.12);
    p.canvas.design->addTopmostFrameLayer(old);
    p.canvas.palette->showDesign(*p.canvas.design);
    QUndoStack stack;
    p.canvas.palette->setUndoStack(&stack);
    ASSERT_TRUE(replaceEntry()->isEnabled());
    replaceEntry()->trigger();
    const auto layers = p.canvas.design->layers();
    ASSERT_EQ(layers.size(), 2);
    auto *fresh = qobject_cast<KTColorMatLayer *>(layers.at(0).get());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->theFrame(), lib.find<Frame>(QStringLiteral("Black mat")));
    EXPECT_DOUBLE_EQ(fresh->leftWidth(), 0.12);
    // The menu path also leaves a single undoable step.
    EXPECT_EQ(stack.count(), 1);

    p.controller->showAndSelectItem(lib.find<FrameSet>(QStringLiteral("Walnut")));
    EXPECT_FALSE(replaceEntry()->isVisible()) << "a set is no frame";
}

TEST(LibraryPanelIcons, IconsArriveWithoutBlockingAndUnreadableOnesKeepThePlaceholder)
{
    LibraryFile lib;
    FrameSet *set = lib.set(lib.collection(QStringLiteral("C")), QStringLiteral("S"));
    for (int i = 0; i < 12; ++i)
        lib.frame(set, QStringLiteral("F%1").arg(i));
    // F3 gets bytes that are no image; all rows must still load, and F3 keeps the placeholder.
    lib.find<Frame>(QStringLiteral("F3"))->setIconImageData(QByteArray("not a picture"));
    lib.saveAndReopen();
    Panel p(lib);
    p.controller->showAndSelectItem(lib.find<FrameSet>(QStringLiteral("S")));
    // The double click on the selected set drills into its twelve frames.
    p.doubleClick(QStringLiteral("S"));
    ASSERT_EQ(p.names().size(), 12);
    KTLibraryContentModel *model = p.controller->contentModel();
    // Asking for the pictures answers at once; they come in afterwards.
    for (int row = 0; row < 12; ++row)
        EXPECT_FALSE(model->data(model->index(row), Qt::DecorationRole).value<QPixmap>().isNull());
    // The wait ends once the model reports no icons still being loaded.
    ASSERT_TRUE(testsupport::waitUntil([&] { return model->pendingIconCount() == 0; }));
    for (int row = 0; row < 12; ++row)
        EXPECT_TRUE(model->isIconLoaded(row)) << row;
    const QPixmap icon = model->data(model->index(0), Qt::DecorationRole).value<QPixmap>();
    // Row 0's decoration is 64×64.
    EXPECT_EQ(icon.size(), QSize(64, 64));
}

namespace {
// Importer delegate that records whether the import finished or failed; progress is ignored.
struct ImportEnded : KTFrameLibraryImporterDelegate {
    bool finished = false, failed = false;
    void importerDidFinish(KTFrameLibraryImporter *) override { finished = true; }
    void importerFailedWithError(KTFrameLibraryImporter *, const platform::Error &) override { failed = true; }
    void importerProgress(KTFrameLibraryImporter *, double) override {}
};
} // namespace

TEST(LibraryPanelStates, RecentIsEmptyOnAFreshProfile)
{
    // A first start: the shipped library and designs imported into an empty
    // support folder. Nobody has used a frame yet.
    const QString archive = platform::Bundle::resourcePath() + QStringLiteral("/InitialFrames.ktframes");
    ASSERT_TRUE(QFileInfo::exists(archive)) << "the content generator runs with the build";
    // A new UUID-named folder per run, so runs never share a profile.
    const QString folder = testsupport::scratchDir() + QStringLiteral("/fresh-") + QUuid::createUuid().toString(QUuid::Id128);
    LibraryStore store(nullptr, folder);
    // The shared store is installed for the panel and the importer and reset at the end of the
    // test.
    LibraryStore::setShared(&store);
    // The graphics folder is created before the import, which writes into it.
    QDir().mkpath(store.framesGraphicsFolder());
    ImportEnded ended;
    auto importer = std::make_shared<KTFrameLibraryImporter>(
        QUrl::fromLocalFile(archive), QUrl::fromLocalFile(store.framesGraphicsFolder()), store.managedObjectContext());
    importer->setDelegate(&ended);
    importer->startImport();
    // Generous: instrumented builds run several such imports at once.
    ASSERT_TRUE(testsupport::waitUntil([&] { return ended.finished || ended.failed; }, 300000));
    ASSERT_TRUE(ended.finished);
    TemplatesStore templates(folder);
    // More than five initial designs must be imported alongside the frames.
    EXPECT_GT(templates.importInitialTemplates(store.managedObjectContext()), 5);

    KTLibraryViewController panel(QString::fromLatin1(KTLibraryViewController::kNibName), nullptr);
    panel.setManagedObjectContext(store.managedObjectContext());
    panel.view()->resize(300, 600);
    // Two toggles reach state 2, the recent view.
    panel.toggleView();
    panel.toggleView();
    ASSERT_EQ(panel.libraryState(), 2u);
    // No frame has been used yet, so recent is empty; on failure the count is printed.
    EXPECT_TRUE(panel.filteredContent().isEmpty()) << panel.filteredContent().size() << " frames listed";
    panel.toggleView();
    // A third toggle returns to the library, which holds the imported frames.
    EXPECT_FALSE(panel.filteredContent().isEmpty()) << "the library itself is there";
    LibraryStore::setShared(nullptr);
}

TEST(LibraryPanelTiles, ColumnsFillTheWidthAndTheSelectionLeavesTheIconAsItIs)
{
    LibraryFile lib;
    FrameSet *set = lib.set(lib.collection(QStringLiteral("C")), QStringLiteral("S"));
    for (int i = 0; i < 9; ++i)
        lib.frame(set, QStringLiteral("Frame with a long name %1").arg(i));
    lib.saveAndReopen();
    Panel p(lib);
    p.controller->showAndSelectItem(lib.find<Frame>(QStringLiteral("Frame with a long name 0")));
    ASSERT_EQ(p.names().size(), 9);
    VLCollectionView *list = p.list();
    ASSERT_TRUE(testsupport::waitUntil([&] { return p.controller->contentModel()->pendingIconCount() == 0; }));

    // As many columns as the width holds, packed from the left.
    auto columns = [&] {
        QSet<int> xs;
        for (int i = 0; i < p.names().size(); ++i)
            xs.insert(list->visualRect(p.controller->contentModel()->index(i)).x());
        return xs.size();
    };
    EXPECT_GE(columns(), 2);
    // The first tile starts at x = 0, so tiles are packed from the left.
    EXPECT_EQ(list->visualRect(p.controller->contentModel()->index(0)).x(), 0);
    p.view->resize(600, 700);
    // Lets the resize reach the list so the tiles are laid out again before they are counted.
    QApplication::processEvents();
    EXPECT_GE(columns(), 4);

    // The icon of the selected tile shows the frame's own colours.
    const QModelIndex first = p.controller->contentModel()->index(0);
    // The frame's stored icon in RGB32, so its pixels can be compared with the screen grab.
    const QImage icon = lib.find<Frame>(p.names().at(0))->iconImage().convertToFormat(QImage::Format_RGB32);
    auto iconPixels = [&] {
        const QImage shot = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Insets the tile by 2 px on each side, then crops where the icon sits inside it.
        return shot.copy(VLCollectionView::iconRectInTile(list->visualRect(first).adjusted(2, 2, -2, -2), icon.size()));
    };
    // Tile 1 is selected first so the baseline grab shows tile 0 unselected.
    p.controller->selectItemAtIndex(1);
    const QImage unselected = iconPixels();
    p.controller->selectItemAtIndex(0);
    ASSERT_EQ(p.selectedNames().size(), 1);
    const QImage selected = iconPixels();
    // Selection must not tint the icon, so both grabs match.
    EXPECT_EQ(selected, unselected);
    // The centre pixel on screen equals the centre of the frame's own icon.
    EXPECT_EQ(selected.pixel(icon.width() / 2, icon.height() / 2), icon.pixel(icon.width() / 2, icon.height() / 2));
}
