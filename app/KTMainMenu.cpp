/*
 * Builds and keeps current a Qt menu bar for each main window. Document windows get File, Edit,
 * View, Window and Help; other windows keep their own menus, with File placed before them and
 * Window and Help after. Each command is a named QAction whose queued lambda looks up the
 * document, layout or app delegate only when it runs, through guarded pointers, so a window or
 * controller destroyed since building makes the command do nothing. validateCommands enables,
 * disables and retitles actions by object name from the document's undo stack, view state, layers
 * palette and delegate; it runs before a menu opens, on undo and view-state changes, and before
 * routed keys. In document windows an application-wide event filter sends Undo and Redo keys and
 * text-field context menus to these same actions, using the last focused widget the menu has
 * remembered.
 */
#include "app/KTMainMenu.h"

#include "app/AppDelegate.h"
#include "app/KTAlertsViewController.h"
#include "app/KTBottomBarViewController.h"
#include "app/KTDesignBrowserInterface.h"
#include "app/KTDocumentController.h"
#include "app/KTLayersPaletteInterface.h"
#include "app/KTMainLayoutViewController.h"
#include "app/KTMainSplitViewController.h"
#include "app/KTViewState.h"
#include "app/XSDocument.h"
#include "app/XSDocumentWindowController.h"
#include "design/KTImageLayer.h"
#include "design/KTTemplate.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/ui/Application.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QUndoStack>

namespace {

// Null for a null controller or when its document is not an XSDocument, so every caller checks the
// result before use.
XSDocument *documentOf(XSDocumentWindowController *controller)
{
    return controller ? qobject_cast<XSDocument *>(controller->document()) : nullptr;
}

KTMainLayoutViewController *layoutOf(XSDocumentWindowController *controller)
{
    return controller ? controller->mainLayoutViewController() : nullptr;
}

// Walks controller, layout, view state in turn; any missing link gives an empty pointer instead of
// a call on null.
std::shared_ptr<KTViewState> viewStateOf(XSDocumentWindowController *controller)
{
    KTMainLayoutViewController *layout = layoutOf(controller);
    return layout ? layout->viewState() : nullptr;
}

// The dynamic_cast gives null when the document's palette controller is absent or does not
// implement the palette interface.
KTLayersPaletteInterface *paletteOf(XSDocument *doc)
{
    return doc ? dynamic_cast<KTLayersPaletteInterface *>(doc->layersPaletteController()) : nullptr;
}

// The layer Edit > Delete would remove: the selected one, never the photo.
std::shared_ptr<KTLayer> deletableLayerOf(XSDocument *doc)
{
    KTLayersPaletteInterface *palette = paletteOf(doc);
    std::shared_ptr<KTLayer> layer = palette ? palette->selectedRepresentedObject() : nullptr;
    // Image layers are filtered out here, so the Delete command and its enabled state in
    // validateCommands both refuse the photo with no check of their own.
    return layer && !qobject_cast<KTImageLayer *>(layer.get()) ? layer : nullptr;
}

// The undo of the part that has the focus, when it has one of its own (the
// templates browser's list): its keys undo there, and so does the menu.
platform::UndoManager *focusedPartUndoOf(XSDocumentWindowController *controller, const QWidget *focus)
{
    KTMainLayoutViewController *layout = layoutOf(controller);
    KTMainSplitViewController *split = layout ? layout->mainSplitViewController() : nullptr;
    auto *browser = split ? dynamic_cast<KTDesignBrowserInterface *>(split->templatesViewController()) : nullptr;
    // Null whenever the controller, layout, split view or templates browser is missing, or the
    // browser has no undo manager for this focus widget; callers then fall back to the document's
    // undo stack.
    return browser ? browser->undoManagerForFocus(focus) : nullptr;
}

// A menu registered through addMenuToEveryWindow: the title shown in the bar, the object name used
// to tell it is already present, and the callback that fills it.
struct ExtraMenu {
    QString title;
    QString objectName;
    std::function<void(QMenu *)> fill;
};

// Function-local static created on first use, so each menu bar built afterwards sees every menu
// registered before it.
QList<ExtraMenu> &extraMenus()
{
    static QList<ExtraMenu> menus;
    return menus;
}

// Does nothing when there is no shared application object.
void quitApplication()
{
    if (platform::Application *application = platform::Application::shared())
        application->terminate();
}

void openDocument()
{
    KTDocumentController::sharedDocumentController()->openDocument();
}

// The key every Linux desktop uses for a command first, then the platform
// theme's others (some themes bind Close to Ctrl+F4 alone, Quit to nothing).
QList<QKeySequence> keysFor(QKeySequence::StandardKey standard, const QKeySequence &common)
{
    // Example: if the theme gives Close as Ctrl+F4 and Ctrl+W, removing Ctrl+W and prepending it
    // yields Ctrl+W, Ctrl+F4, so the common key appears once and, being first, is the one the menu
    // displays.
    QList<QKeySequence> keys = QKeySequence::keyBindings(standard);
    keys.removeAll(common);
    keys.prepend(common);
    return keys;
}

} // namespace

void KTMainMenu::installForDocumentWindows()
{
    // Each document window then gets its menu as soon as its window has loaded, without the window
    // code calling install itself.
    XSDocumentWindowController::setWindowDidLoadHook([](XSDocumentWindowController *controller) { install(controller); });
}

KTMainMenu *KTMainMenu::install(XSDocumentWindowController *controller)
{
    // Without a QMainWindow there is no menu bar to fill, so nothing is built and null is
    // returned.
    auto *window = controller ? qobject_cast<QMainWindow *>(controller->window()) : nullptr;
    if (!window)
        return nullptr;
    // A repeated install for the same window finds the helper already parented to it and only
    // refreshes its states, so a window never gets two bars' worth of actions and duplicate
    // shortcuts.
    if (auto *existing = window->findChild<KTMainMenu *>(QString(), Qt::FindDirectChildrenOnly)) {
        existing->validateCommands();
        return existing;
    }
    // The window owns the helper through QObject parenting and deletes it with itself; true
    // selects the full document menu set and the key filter.
    auto *menu = new KTMainMenu(controller, window, true);
    menu->build();
    menu->validateCommands();
    return menu;
}

KTMainMenu *KTMainMenu::installForWindow(QMainWindow *window)
{
    if (!window)
        return nullptr;
    if (auto *existing = window->findChild<KTMainMenu *>(QString(), Qt::FindDirectChildrenOnly)) {
        existing->validateCommands();
        return existing;
    }
    // Same as install for a window without a document controller: false keeps the window's own
    // menus and skips Edit, View and the key filter, and commands needing a document stay disabled
    // because their lookups return null.
    auto *menu = new KTMainMenu(nullptr, window, false);
    menu->build();
    menu->validateCommands();
    return menu;
}

void KTMainMenu::addMenuToEveryWindow(const QString &title, const QString &objectName,
                                      std::function<void(QMenu *)> fill)
{
    // Recorded first so windows built later also get the menu, then added to every top-level
    // window that already has a helper. Registering one object name twice stores two entries, but
    // appendMenu skips the second as the bar already holds that menu.
    extraMenus().append({title, objectName, fill});
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *menu = window->findChild<KTMainMenu *>(QString(), Qt::FindDirectChildrenOnly))
            menu->appendMenu(title, objectName, fill);
    }
}

void KTMainMenu::appendMenu(const QString &title, const QString &objectName, const std::function<void(QMenu *)> &fill)
{
    // Before build there is no bar; a menu with this object name already in the bar stops a
    // duplicate.
    if (!m_menuBar || m_menuBar->findChild<QMenu *>(objectName))
        return;
    // addMenu appends at the end of the bar, after Help.
    QMenu *menu = m_menuBar->addMenu(title);
    menu->setObjectName(objectName);
    if (fill)
        fill(menu);
}

// Only stores the pointers: the bar is taken and filled later in build, so action() and
// validateCommands do nothing until then.
KTMainMenu::KTMainMenu(XSDocumentWindowController *controller, QMainWindow *window, bool documentWindow)
    : QObject(window)
    , m_controller(controller)
    , m_window(window)
    , m_documentWindow(documentWindow)
{
    setObjectName(QStringLiteral("mainMenu"));
}

QAction *KTMainMenu::action(const QString &name) const
{
    // findChild searches the bar's menus recursively, so a command is found by object name
    // whichever menu holds it; names therefore have to stay unique across the whole bar.
    return m_menuBar ? m_menuBar->findChild<QAction *>(name) : nullptr;
}

QAction *KTMainMenu::add(QMenu *menu, const QString &title, const char *name, std::function<void()> run,
                         const QKeySequence &shortcut)
{
    QAction *action = menu->addAction(title);
    action->setObjectName(QString::fromLatin1(name));
    // The action belongs to its menu, so it is deleted with it (when Open Recent is cleared or the
    // bar is cleared in build) and sits under the bar, where action() can find it.
    action->setParent(menu);
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    if (run) {
        // Queued: the command runs after the menu has closed.
        connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); }, Qt::QueuedConnection);
    } else {
        // A null command marks a service that is not offered: the item stays visible but disabled,
        // and the property stops validateCommands from ever enabling it again.
        action->setEnabled(false);
        action->setToolTip(tr(kNotAvailableTip));
        action->setProperty("kantelo.unavailable", true);
    }
    return action;
}

void KTMainMenu::build()
{
    // menuBar() creates a bar on first call if the window had none.
    m_menuBar = m_window->menuBar();
    QList<QMenu *> menus;
    if (m_documentWindow) {
        // A document window's bar is rebuilt from nothing, dropping any menus already in it.
        m_menuBar->clear();
        menus = {buildFileMenu(), buildEditMenu(), buildViewMenu(), buildWindowMenu(), buildHelpMenu()};
    } else {
        // The window's own menus stay between File and Window.
        const QList<QAction *> own = m_menuBar->actions();
        // Own menus were captured before File was added; since addMenu appends, File is moved
        // before the first of them. Example: a bar holding Tools becomes File, Tools, then Window
        // and Help.
        QMenu *file = buildFileMenu();
        if (!own.isEmpty()) {
            m_menuBar->removeAction(file->menuAction());
            m_menuBar->insertMenu(own.first(), file);
        }
        menus = {file, buildWindowMenu(), buildHelpMenu()};
    }
    // Each top-level menu refreshes command states right before it opens; Open Recent and the
    // document list refill through their own hooks.
    for (QMenu *menu : menus)
        connect(menu, &QMenu::aboutToShow, this, &KTMainMenu::validateCommands);
    for (const ExtraMenu &extra : extraMenus())
        appendMenu(extra.title, extra.objectName, extra.fill);
    // A menu bar opened from the keyboard takes the focus: remember where it was.
    auto noteFocus = [this](QWidget *now) {
        // Menus and the bar are skipped because opening the bar by keyboard moves focus there, and
        // recording it would lose the widget Undo must apply to; widgets of other windows are
        // ignored, as every window's helper hears the application-wide signal.
        if (now && m_window && m_window->isAncestorOf(now) && !qobject_cast<QMenuBar *>(now)
            && !qobject_cast<QMenu *>(now))
            m_commandFocus = now;
    };
    // Seeds the remembered focus now, since focusChanged reports only later changes.
    noteFocus(QApplication::focusWidget());
    connect(qApp, &QApplication::focusChanged, this, [noteFocus](QWidget *, QWidget *now) { noteFocus(now); });
    // A text field takes Undo and Redo for its own typing, which would then
    // come back as a new change: in a document window the keys are the menu's.
    if (m_documentWindow)
        qApp->installEventFilter(this);
    // Shortcuts work with the menus closed: keep the states current.
    if (XSDocument *doc = documentOf(m_controller); doc && doc->hasUndoManager()) {
        // Undo and redo move the stack index and saving changes the clean state; both alter what
        // Undo and Redo should show and whether they are enabled.
        connect(doc->undoManager(), &QUndoStack::indexChanged, this, &KTMainMenu::validateCommands);
        connect(doc->undoManager(), &QUndoStack::cleanChanged, this, &KTMainMenu::validateCommands);
    }
    if (auto state = viewStateOf(m_controller))
        connect(state.get(), &KTViewState::viewStateChanged, this, &KTMainMenu::validateCommands);
}

bool KTMainMenu::eventFilter(QObject *watched, QEvent *event)
{
    // Context menus of text fields get this window's Undo and Redo in place of the field's own;
    // any other widget's event passes on.
    if (event->type() == QEvent::ContextMenu && watched->isWidgetType() && m_window)
        return showFieldMenu(static_cast<QWidget *>(watched), *static_cast<QContextMenuEvent *>(event));
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType() || !m_window)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    const bool undo = key->matches(QKeySequence::Undo);
    // Undo is tested first so one key never counts as both; Ctrl+Shift+Z counts as Redo even where
    // the platform's Redo binding differs, matching the menu's own Redo shortcut.
    const bool redo = !undo
                      && (key->matches(QKeySequence::Redo)
                          || QKeySequence(key->keyCombination()) == QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    auto *widget = static_cast<QWidget *>(watched);
    // Keys in other windows, and every key besides Undo and Redo, go through untouched.
    if ((!undo && !redo) || !m_window->isAncestorOf(widget))
        return false;
    // The key reached a widget: the field took it from the menu's shortcut.
    validateCommands();
    // Refreshing first makes the enabled state match this moment; trigger() does nothing on a
    // disabled action, yet the key is still consumed so the field never undoes its own typing, and
    // the command itself runs later through the queued connection.
    if (QAction *command = action(QString::fromLatin1(undo ? "undoAction" : "redoAction")))
        command->trigger();
    key->accept();
    return true;
}

bool KTMainMenu::showFieldMenu(QWidget *widget, const QContextMenuEvent &event)
{
    // Fields in other windows keep Qt's own handling.
    if (!m_window->isAncestorOf(widget))
        return false;
    QMenu *menu = nullptr;
    if (auto *line = qobject_cast<QLineEdit *>(widget)) {
        // A field with a custom or disabled menu policy keeps its own behaviour.
        if (line->contextMenuPolicy() != Qt::DefaultContextMenu)
            return false;
        menu = line->createStandardContextMenu();
    } else {
        // The mouse asks a text box's viewport for its menu, the keyboard the box itself.
        auto *box = qobject_cast<QTextEdit *>(widget);
        // Accepts the text box itself, or its viewport only when the event came to that viewport;
        // any other child of a text box, such as a scroll bar, keeps its own menu.
        if (!box && (box = qobject_cast<QTextEdit *>(widget->parentWidget())) && box->viewport() != widget)
            box = nullptr;
        if (!box || box->contextMenuPolicy() != Qt::DefaultContextMenu)
            return false;
        // The standard menu takes a document position: the viewport point plus the scroll offsets.
        // Example: a click at 10,20 in the viewport with the box scrolled down by 300 asks for the
        // menu at 10,320.
        const QPoint scrolled(box->horizontalScrollBar()->value(), box->verticalScrollBar()->value());
        menu = box->createStandardContextMenu(box->viewport()->mapFrom(widget, event.pos()) + scrolled);
    }
    if (!menu)
        return false;
    // States are refreshed before the items are swapped, so the inserted commands carry current
    // titles and enabled states.
    validateCommands();
    // The field's own items are told by Qt's names or, in a line edit's menu, which has none, by Qt's titles.
    auto isItem = [](const QAction *item, const char *name, const char *title) {
        // Only the text before a tab is compared, dropping any shortcut, and the title is
        // translated in QLineEdit's context so the match holds in a translated interface.
        return item->objectName() == QLatin1String(name)
               || item->text().section(QLatin1Char('\t'), 0, 0) == QLineEdit::tr(title);
    };
    // A copy of the list is walked because the loop inserts and removes actions in the menu.
    const QList<QAction *> items = menu->actions();
    for (QAction *item : items) {
        const char *command = isItem(item, "edit-undo", "&Undo")   ? "undoAction"
                              : isItem(item, "edit-redo", "&Redo") ? "redoAction"
                                                                   : nullptr;
        if (!command)
            continue;
        // The bar's action takes the field item's place and the field's item is removed even if no
        // command is found, so the field cannot undo on its own; the inserted action keeps its
        // parent menu, so the popup's deletion leaves it alive.
        if (QAction *replacement = action(QString::fromLatin1(command)))
            menu->insertAction(item, replacement);
        menu->removeAction(item);
    }
    // Each popup deletes itself once closed, and every request builds a fresh one.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event.globalPos());
    return true;
}

QMenu *KTMainMenu::buildFileMenu()
{
    // Guarded pointers: a command run after its window or controller is destroyed sees null and
    // does nothing.
    QPointer<XSDocumentWindowController> controller = m_controller;
    QPointer<QMainWindow> window = m_window;
    auto document = [controller] { return documentOf(controller); };
    auto delegate = [] { return AppDelegate::shared(); };
    AppDelegate::Services none;
    // Without a delegate the services are default-constructed; the reference binds to that local,
    // which outlives every use in this function.
    const AppDelegate::Services &services = delegate() ? delegate()->services() : none;

    QMenu *file = m_menuBar->addMenu(tr("&File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    add(file, tr("&New"), "newDocumentAction", [] {
        platform::Error error;
        KTDocumentController::sharedDocumentController()->openUntitledDocumentAndDisplay(true, &error);
    }, QKeySequence::New);
    add(file, tr("&Open…"), "openDocumentAction", &openDocument, QKeySequence::Open);
    QMenu *recent = file->addMenu(tr("Open &Recent"));
    recent->setObjectName(QStringLiteral("openRecentMenu"));
    recent->setToolTipsVisible(true);
    // Refilled whenever it opens, so newly opened or cleared files show, and filled once now so it
    // is not empty before first shown.
    connect(recent, &QMenu::aboutToShow, this, [this, recent] { fillOpenRecentMenu(recent); });
    fillOpenRecentMenu(recent);
    file->addSeparator();
    QAction *close = add(file, m_documentWindow ? tr("&Close") : tr("&Close Window"), "closeDocumentAction", [window] {
        if (window)
            window->close();
    });
    // Replaces any shortcut add set: Ctrl+W first, then the theme's other Close keys.
    close->setShortcuts(keysFor(QKeySequence::Close, QKeySequence(Qt::CTRL | Qt::Key_W)));
    if (m_documentWindow) {
        add(file, tr("&Save"), "saveDocumentAction", [document] {
            if (XSDocument *doc = document())
                doc->saveDocumentFromMenu();
        }, QKeySequence::Save);
        add(file, tr("Save &As…"), "saveDocumentAsAction", [document] {
            if (XSDocument *doc = document())
                doc->saveDocumentAsFromMenu();
        }, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
        file->addSeparator();
        using DocumentCommand = void (XSDocument::*)();
        // Captures file by reference, used only while building; each action copies document and
        // the member pointer, so any argument-free document method can be wired this way.
        auto documentCommand = [&](const QString &title, const char *name, DocumentCommand run) {
            add(file, title, name, [document, run] {
                if (XSDocument *doc = document())
                    (doc->*run)();
            });
        };
        documentCommand(tr("Save Design as Template…"), "saveTemplateAction", &XSDocument::saveTemplate);
        documentCommand(tr("Replace Design from File…"), "replaceTemplateFromFileAction",
                        &XSDocument::replaceTemplateFromFile);
        add(file, tr("Replace &Photo…"), "replaceImageAction", [controller] {
            if (KTMainLayoutViewController *layout = layoutOf(controller))
                layout->replaceImage();
        });
        add(file, tr("Import Template…"), "importTemplateAction", [document, delegate] {
            // Needs both the document and the delegate's templates context; if either is missing
            // nothing happens.
            if (XSDocument *doc = document(); doc && delegate())
                doc->importTemplate(delegate()->templatesManagedObjectContext());
        });
        documentCommand(tr("Generate Design Report"), "generateDesignReportAction", &XSDocument::generateDesignReport);
        file->addSeparator();
        add(file, tr("&Print…"), "printDocumentAction", [document] {
            if (XSDocument *doc = document())
                doc->printDocument();
        }, QKeySequence::Print);
    }
    file->addSeparator();
    add(file, tr("&Batch Processing…"), "startBatchProcessingAction",
        services.startBatchProcessing ? std::function<void()>([delegate] {
            if (delegate())
                delegate()->startBatchProcessing();
        }) : nullptr);
    add(file, tr("Frame &Editor"), "openFramesEditorAction",
        services.openFramesEditor ? std::function<void()>([delegate] {
            if (delegate())
                delegate()->openFramesEditor();
        }) : nullptr);
    add(file, tr("Pre&ferences…"), "showPreferencesAction", [delegate] {
        if (delegate())
            delegate()->showPreferences();
    }, QKeySequence(Qt::CTRL | Qt::Key_Comma));
    file->addSeparator();
    QAction *quit = add(file, tr("&Quit"), "quitAction", &quitApplication);
    quit->setShortcuts(keysFor(QKeySequence::Quit, QKeySequence(Qt::CTRL | Qt::Key_Q)));
    // QuitRole lets Qt move Quit into a platform application menu where one exists.
    quit->setMenuRole(QAction::QuitRole);
    return file;
}

void KTMainMenu::fillOpenRecentMenu(QMenu *menu)
{
    // clear() deletes the old entries, as they belong to the menu, before the list is rebuilt.
    menu->clear();
    KTDocumentController *documents = KTDocumentController::sharedDocumentController();
    for (const QUrl &url : documents->recentDocumentURLs()) {
        // A file moved or deleted since is left out rather than failing when chosen.
        if (!url.isLocalFile() || !QFileInfo::exists(url.toLocalFile()))
            continue;
        const QString path = QDir::toNativeSeparators(url.toLocalFile());
        QString name = QFileInfo(url.toLocalFile()).fileName();
        // Ampersands are doubled so a name such as A&B shows as written instead of turning B into
        // a mnemonic.
        QAction *entry = menu->addAction(name.replace(QLatin1Char('&'), QLatin1String("&&")));
        entry->setToolTip(path);
        entry->setStatusTip(path);
        // Queued, as every command: the file opens after the menu has closed.
        connect(entry, &QAction::triggered, this, [url] {
            KTDocumentController::sharedDocumentController()->openDocumentsWithURLs({url});
        }, Qt::QueuedConnection);
    }
    menu->addSeparator();
    QAction *clear = add(menu, tr("Clear Menu"), "clearRecentDocumentsAction", [] {
        KTDocumentController::sharedDocumentController()->clearRecentDocuments();
    });
    // Disabled only when the list is empty; a list holding only missing files still enables it,
    // though no entries appear.
    clear->setEnabled(!documents->recentDocumentURLs().isEmpty());
}

QMenu *KTMainMenu::buildEditMenu()
{
    QPointer<XSDocumentWindowController> controller = m_controller;
    auto document = [controller] { return documentOf(controller); };
    QMenu *edit = m_menuBar->addMenu(tr("&Edit"));
    edit->setObjectName(QStringLiteral("editMenu"));
    // The focused part's own steps first, as its keys take them; else the document's.
    add(
        edit, tr("&Undo"), "undoAction",
        [this, controller, document] {
            // Example: with the templates list focused and able to undo, its step is undone; with
            // nothing to undo there, the document's stack is used.
            if (platform::UndoManager *own = focusedPartUndoOf(controller, m_commandFocus); own && own->canUndo())
                own->undo();
            else if (XSDocument *doc = document(); doc && doc->hasUndoManager())
                doc->undoManager()->undo();
        },
        QKeySequence::Undo);
    add(
        edit, tr("&Redo"), "redoAction",
        [this, controller, document] {
            if (platform::UndoManager *own = focusedPartUndoOf(controller, m_commandFocus); own && own->canRedo())
                own->redo();
            else if (XSDocument *doc = document(); doc && doc->hasUndoManager())
                doc->undoManager()->redo();
        },
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    edit->addSeparator();
    // The strip takes the key itself; the menu only shows it, so that the
    // key still reaches text fields and the browsers' own lists.
    QAction *remove = add(edit, tr("&Delete"), "deleteLayerAction", [document] {
        // The layer is looked up again at run time, since the selection may have changed;
        // paletteOf is non-null whenever a layer was found.
        XSDocument *doc = document();
        if (const std::shared_ptr<KTLayer> layer = deletableLayerOf(doc))
            paletteOf(doc)->removeLayer(layer.get());
    }, QKeySequence::Delete);
    remove->setShortcutContext(Qt::WidgetShortcut);
    return edit;
}

QMenu *KTMainMenu::buildViewMenu()
{
    QPointer<XSDocumentWindowController> controller = m_controller;
    auto layout = [controller] { return layoutOf(controller); };
    QMenu *view = m_menuBar->addMenu(tr("&View"));
    view->setObjectName(QStringLiteral("viewMenu"));
    // The step is added to the current zoom; validateCommands disables each item within 1e-9 of
    // its limit, so rounding after repeated steps does not leave it enabled at the limit.
    auto zoomBy = [controller](double step) {
        if (auto state = viewStateOf(controller))
            state->setZoom(state->zoom() + step);
    };
    add(view, tr("Zoom &In"), "zoomInAction", [zoomBy] { zoomBy(kZoomStep); }, QKeySequence::ZoomIn);
    add(view, tr("Zoom &Out"), "zoomOutAction", [zoomBy] { zoomBy(-kZoomStep); }, QKeySequence::ZoomOut);
    view->addSeparator();
    using Open = void (KTMainLayoutViewController::*)();
    // Captures view by reference only while building; each action copies layout and the member
    // pointer, so any argument-free layout method can be a View command.
    auto panel = [&](const QString &title, const char *name, Open open) {
        add(view, title, name, [layout, open] {
            if (KTMainLayoutViewController *l = layout())
                (l->*open)();
        });
    };
    panel(tr("Variations"), "openVariationsPanelAction", &KTMainLayoutViewController::openVariationsPanel);
    panel(tr("Templates"), "openTemplatesPanelAction", &KTMainLayoutViewController::openTemplatesPanel);
    panel(tr("Library"), "openLibraryPanelAction", &KTMainLayoutViewController::openLibraryPanel);
    panel(tr("Design Settings"), "openDesignSettingsPanelAction", &KTMainLayoutViewController::openDesignSettingsPanel);
    panel(tr("Layer Settings"), "openLayerSettingsPanelAction", &KTMainLayoutViewController::openLayerSettingsPanel);
    panel(tr("Overlays"), "openOverlaysPanelAction", &KTMainLayoutViewController::openOverlaysPanel);
    panel(tr("Focus on Layers"), "focusOnLayersAction", &KTMainLayoutViewController::focusOnLayers);
    view->addSeparator();
    panel(tr("Save Presentation Settings"), "saveCurrentPresentationSettingsAction",
          &KTMainLayoutViewController::saveCurrentPresentationSettings);
    panel(tr("Load Saved Presentation Settings"), "loadPreviousPresentationSettingsAction",
          &KTMainLayoutViewController::loadPreviousPresentationSettings);
    panel(tr("Reset Presentation Settings"), "resetToDefaultPresentationSettingsAction",
          &KTMainLayoutViewController::resetToDefaultPresentationSettings);

    return view;
}

QMenu *KTMainMenu::buildWindowMenu()
{
    QPointer<XSDocumentWindowController> controller = m_controller;
    QPointer<QMainWindow> window = m_window;
    auto layout = [controller] { return layoutOf(controller); };
    auto delegate = [] { return AppDelegate::shared(); };
    QMenu *windowMenu = m_menuBar->addMenu(tr("&Window"));
    windowMenu->setObjectName(QStringLiteral("windowMenu"));
    // Works in any window, as it needs only the window itself.
    add(windowMenu, tr("Minimi&ze"), "minimizeAction", [window] {
        if (window)
            window->showMinimized();
    }, QKeySequence(Qt::CTRL | Qt::Key_M));
    add(windowMenu, tr("&Welcome to Kantelo"), "welcomeToKanteloAction", [delegate] {
        if (delegate())
            delegate()->welcomeToKantelo();
    });
    if (m_documentWindow) {
        add(windowMenu, tr("Wa&rnings"), "showWarningsAction", [layout] {
            // The alerts button is made visible in case it was hidden, then alertsButtonPressed
            // runs as if it had been clicked.
            if (KTMainLayoutViewController *l = layout(); l && l->bottomBarViewController()) {
                if (QPushButton *button = l->bottomBarViewController()->alertsButton())
                    button->show();
                l->bottomBarViewController()->alertsButtonPressed();
            }
        });
    }
    // Entries are rebuilt each time the menu opens, as documents open, close and change edited
    // state in between.
    connect(windowMenu, &QMenu::aboutToShow, this, [this, windowMenu] { fillDocumentList(windowMenu); });
    fillDocumentList(windowMenu);
    return windowMenu;
}

void KTMainMenu::fillDocumentList(QMenu *menu)
{
    // Only marked entries are deleted, leaving the fixed commands; the separator carries the mark
    // too, so it goes with them.
    for (QAction *entry : menu->actions()) {
        if (entry->property("kantelo.documentEntry").toBool())
            delete entry;
    }
    const QList<platform::Document *> documents = KTDocumentController::sharedDocumentController()->documents();
    // With no documents, neither a separator nor entries are added.
    if (documents.isEmpty())
        return;
    menu->addSeparator()->setProperty("kantelo.documentEntry", true);
    for (platform::Document *document : documents) {
        // Example: an edited document named Q&A becomes Q&&A (edited), which the menu shows as Q&A
        // (edited).
        QString title = document->displayName().replace(QLatin1Char('&'), QLatin1String("&&"));
        if (document->isDocumentEdited())
            title = tr("%1 (edited)").arg(title);
        QAction *entry = menu->addAction(title);
        entry->setObjectName(QStringLiteral("documentWindowAction"));
        entry->setProperty("kantelo.documentEntry", true);
        entry->setCheckable(true);
        // Checked when the document's sheet window is this window, marking the document this menu
        // belongs to.
        entry->setChecked(m_window && document->windowForSheet() == m_window.data());
        QPointer<platform::Document> target(document);
        // Guarded target: a document closed before the queued call runs is skipped.
        connect(entry, &QAction::triggered, this, [target] {
            if (target)
                target->showWindows();
        }, Qt::QueuedConnection);
    }
}

QMenu *KTMainMenu::buildHelpMenu()
{
    auto delegate = [] { return AppDelegate::shared(); };
    AppDelegate::Services none;
    const AppDelegate::Services &services = delegate() ? delegate()->services() : none;
    QMenu *help = m_menuBar->addMenu(tr("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    // Wraps an argument-free AppDelegate method; the shared delegate is looked up when the command
    // runs, and a missing one makes it do nothing.
    auto command = [&](QMenu *menu, const QString &title, const char *name, void (AppDelegate::*run)(),
                       const QKeySequence &shortcut = {}) {
        return add(menu, title, name, [delegate, run] {
            if (AppDelegate *d = delegate())
                (d->*run)();
        }, shortcut);
    };
    command(help, tr("Kantelo &Manual"), "openManualAction", &AppDelegate::openManual, QKeySequence::HelpContents);
    command(help, tr("&Tutorial"), "openTutorialAction", &AppDelegate::openTutorialFromHelp);
    command(help, tr("Send &Feedback…"), "sendFeedbackAction", &AppDelegate::sendFeedback);
    command(help, tr("Subscribe to the &Newsletter…"), "subscribeToNewsletterAction", &AppDelegate::subscribeToNewsletter);
    help->addSeparator();
    command(help, tr("Kantelo &Web Site"), "gotoHomepageAction", &AppDelegate::gotoHomepageURL);
    command(help, tr("Frame &Packs"), "openFramePacksPageAction", &AppDelegate::openFramePacksPage);
    command(help, tr("Kantelo on Face&book"), "openFacebookPageAction", &AppDelegate::openKanteloFacebookPage);
    command(help, tr("Velmoor Software on &Twitter"), "openVelmoorSoftwareTwitterAction",
            &AppDelegate::openVelmoorSoftwareTwitterURL);
    command(help, tr("&Review Kantelo…"), "showReviewDialogAction", &AppDelegate::showMASReviewDialog);
    help->addSeparator();
    command(help, tr("Open &Data Folder"), "openDatabaseFolderAction", &AppDelegate::openDatabaseFolder);
    command(help, tr("Check for &Updates…"), "checkUpdatesAction", &AppDelegate::checkUpdates);
    add(help, tr("Check for &Library Updates…"), "checkForLibraryUpdatesAction",
        services.checkForLibraryUpdatesFromMenu ? std::function<void()>([delegate] {
            // The service is checked at build time to decide whether the item is usable, and again
            // when run, since the delegate's services may have changed.
            if (delegate() && delegate()->services().checkForLibraryUpdatesFromMenu)
                delegate()->services().checkForLibraryUpdatesFromMenu();
        }) : nullptr);
    add(help, tr("Reset Library Updates"), "resetLibraryUpdatesAction",
        services.resetLibraryUpdates ? std::function<void()>([delegate] {
            if (delegate() && delegate()->services().resetLibraryUpdates)
                delegate()->services().resetLibraryUpdates();
        }) : nullptr);
    return help;
}

void KTMainMenu::validateCommands()
{
    // Before build there are no actions to set.
    if (!m_menuBar)
        return;
    // Each lookup may be null and each state below treats null as disabled; without a controller
    // only Close, Minimize and delegate commands can be enabled, besides commands never validated
    // here such as New, Open and Quit.
    XSDocument *doc = documentOf(m_controller);
    KTMainLayoutViewController *layout = layoutOf(m_controller);
    auto state = viewStateOf(m_controller);
    AppDelegate *delegate = AppDelegate::shared();
    QUndoStack *undo = doc && doc->hasUndoManager() ? doc->undoManager() : nullptr;
    // Every state goes through set: a name absent from this bar is skipped, so windows lacking a
    // menu are unaffected, and actions marked unavailable are never enabled.
    auto set = [this](const char *name, bool enabled) {
        if (QAction *a = action(QString::fromLatin1(name)); a && !a->property("kantelo.unavailable").toBool())
            a->setEnabled(enabled);
    };
    // Saving needs a design; printing, templates, reports and replacing from file need a photo
    // too. Example: a document with a template but no image layer can be saved but not printed.
    const bool hasDesign = doc && doc->docTemplate();
    set("closeDocumentAction", m_window);
    set("saveDocumentAction", hasDesign);
    set("saveDocumentAsAction", hasDesign);
    const bool hasPhoto = hasDesign && doc->docTemplate()->imageLayer();
    set("printDocumentAction", hasPhoto);
    set("saveTemplateAction", hasPhoto);
    set("generateDesignReportAction", hasPhoto);
    set("replaceTemplateFromFileAction", hasPhoto);
    set("replaceImageAction", layout && hasDesign);
    set("importTemplateAction", doc && delegate);
    // A window without a document keeps its own Edit menu up to date.
    if (m_documentWindow) {
        // Same focus-first order as the Undo and Redo commands, so the titles and enabled states
        // name the step that would actually run.
        platform::UndoManager *own = focusedPartUndoOf(m_controller, m_commandFocus);
        const bool ownUndo = own && own->canUndo();
        const bool ownRedo = own && own->canRedo();
        // Example: a document stack whose next undo is named Move Layer gives the title Undo Move
        // Layer; with nothing to undo the title falls back to plain Undo.
        const QString undoName = ownUndo                   ? own->undoActionName()
                                 : undo && undo->canUndo() ? undo->undoText()
                                                           : QString();
        const QString redoName = ownRedo                   ? own->redoActionName()
                                 : undo && undo->canRedo() ? undo->redoText()
                                                           : QString();
        set("undoAction", ownUndo || (undo && undo->canUndo()));
        set("redoAction", ownRedo || (undo && undo->canRedo()));
        set("deleteLayerAction", deletableLayerOf(doc) != nullptr);
        if (QAction *a = action(QStringLiteral("undoAction")))
            a->setText(undoName.isEmpty() ? tr("&Undo") : tr("&Undo %1").arg(undoName));
        if (QAction *a = action(QStringLiteral("redoAction")))
            a->setText(redoName.isEmpty() ? tr("&Redo") : tr("&Redo %1").arg(redoName));
    }
    set("zoomInAction", state && state->zoom() < KTViewState::kMaximumZoom - 1e-9);
    set("zoomOutAction", state && state->zoom() > KTViewState::kMinimumZoom + 1e-9);
    // These commands need only a layout; loading saved presentation settings also needs the layout
    // to have something to load.
    for (const char *name : {"openVariationsPanelAction", "openTemplatesPanelAction", "openLibraryPanelAction",
                             "openDesignSettingsPanelAction", "openLayerSettingsPanelAction", "openOverlaysPanelAction",
                             "focusOnLayersAction", "saveCurrentPresentationSettingsAction",
                             "resetToDefaultPresentationSettingsAction"})
        set(name, layout);
    set("loadPreviousPresentationSettingsAction", layout && layout->canLoadPreviousPresentationSettings());
    set("minimizeAction", m_window);
    set("showWarningsAction", layout && KTAlertsViewController::shared() && !KTAlertsViewController::shared()->text().isEmpty());
    // Commands that only call the delegate are enabled whenever it exists; the two library update
    // items stay disabled if they were added without a service, as set skips them.
    for (const char *name : {"welcomeToKanteloAction", "showPreferencesAction", "openTutorialAction", "sendFeedbackAction",
                             "subscribeToNewsletterAction", "gotoHomepageAction", "openFramePacksPageAction",
                             "openFacebookPageAction", "openVelmoorSoftwareTwitterAction", "showReviewDialogAction",
                             "openDatabaseFolderAction", "checkUpdatesAction",
                             "checkForLibraryUpdatesAction", "resetLibraryUpdatesAction"})
        set(name, delegate);
    set("openManualAction", delegate && delegate->hasManual());
}
