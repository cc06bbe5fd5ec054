/*
 * Runs the overlay panel: a picture page and a text page, switched by two grouped toggle buttons,
 * each bound through its own KTBoundControls to the overlay layer it edits. New overlays go into
 * the design and, when a palette is set, into the layers palette, which is then told to select
 * them. Each text edit is refused with a note when it breaks a limit; otherwise it becomes a
 * KTSetOverlayTextCommand, and a session counter decides which edits merge into one Undo step. The
 * design's model-changed notification lets go of an edited overlay once the design no longer holds
 * it.
 */
#include "editor/KTOverlayControlsViewController.h"

#include "app/KTLayerLimit.h"
#include "design/KTImageOverlayLayer.h"
#include "design/KTTemplate.h"
#include "design/KTTextOverlayLayer.h"
#include "design/VLImageMetadataManager.h"
#include "editor/KTBoundControls.h"
#include "editor/KTLayersPaletteController.h"
#include "kit/VLWAnalytics.h"
#include "platform/Bundle.h"
#include "platform/NotificationCenter.h"
#include "platform/TypeTable.h"
#include "platform/archive/StyledText.h"
#include "platform/ui/Document.h"
#include "platform/ui/FilePanels.h"

#include <QButtonGroup>
#include <QColorDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUndoCommand>
#include <QUndoStack>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// QUndoStack merges a pushed command into the one on top only when both return the same id other
// than -1, so only text edits merge with one another.
constexpr int kSetOverlayTextId = 0x4b5454;

// One edit of an overlay's text; typing without a pause of other edits is one step.
class KTSetOverlayTextCommand : public QUndoCommand
{
public:
    // Holds whole styled texts, not a diff; the session number ties the command to one
    // uninterrupted run of typing.
    KTSetOverlayTextCommand(std::shared_ptr<KTTextOverlayLayer> layer, platform::StyledText before,
                            platform::StyledText after, int session)
        : QUndoCommand(QObject::tr("Typing"))
        , m_layer(std::move(layer))
        , m_before(std::move(before))
        , m_after(std::move(after))
        , m_session(session)
    {
    }
    int id() const override { return kSetOverlayTextId; }
    // QUndoStack asks this only of a command with the same id, so the cast holds. Only the same
    // layer and session merge; m_before is kept and the newer text taken, so one Undo returns to
    // the text before the run. Example: typing "a" then "b" in session 3 on an empty text leaves
    // one command with before "" and after "ab".
    bool mergeWith(const QUndoCommand *other) override
    {
        const auto *next = static_cast<const KTSetOverlayTextCommand *>(other);
        if (next->m_layer != m_layer || next->m_session != m_session)
            return false;
        m_after = next->m_after;
        return true;
    }
    // QUndoStack::push calls redo first, so this is also what puts the typed text into the layer.
    void redo() override { m_layer->setOverlayText(m_after); }
    void undo() override { m_layer->setOverlayText(m_before); }

private:
    std::shared_ptr<KTTextOverlayLayer> m_layer;
    platform::StyledText m_before;
    platform::StyledText m_after;
    int m_session;
};

// Why a text overlay may not hold `after` (empty when it may): every read of
// a design refuses more. A text already past a limit (from an older design)
// may still be shortened.
QString refusalOfText(const QString &after, const QString &before)
{
    // The default locale formats the limits shown in the note.
    const QLocale locale;
    // Only growth past the limit is refused: a text of limit + 10 characters may become limit + 5,
    // but not limit + 11.
    if (after.size() > KTTextOverlayLayer::kMaxTextLength && after.size() > before.size())
        return QObject::tr("A text overlay holds at most %1 characters: the text was left as it was.")
            .arg(locale.toString(KTTextOverlayLayer::kMaxTextLength));
    // Same rule for placeholders: the count may stay above the limit only if it does not rise.
    const qsizetype placeholders = VLImageMetadataManager::countOfPlaceholders(after);
    if (placeholders > KTTextOverlayLayer::kMaxPlaceholders
        && placeholders > VLImageMetadataManager::countOfPlaceholders(before))
        return QObject::tr("A text overlay holds at most %1 placeholders: the text was left as it was.")
            .arg(locale.toString(KTTextOverlayLayer::kMaxPlaceholders));
    // An empty string means the edit is allowed.
    return {};
}

// A checkable, text-only tool button; the caller puts both toggles into one QButtonGroup, which
// makes them exclusive.
QToolButton *toggle(const QString &title)
{
    auto *button = new QToolButton;
    button->setText(title);
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setMinimumWidth(70);
    return button;
}

} // namespace

KTOverlayControlsViewController::KTOverlayControlsViewController(const QString &nibName,
                                                                 platform::WindowController *windowController,
                                                                 QObject *parent)
    : XSViewController(nibName, windowController, parent)
    , m_imageControls(new KTBoundControls(this))
    , m_textControls(new KTBoundControls(this))
{
    // The stack is looked up on each use, since the palette, the document and any set stack may
    // change after construction.
    m_imageControls->setUndoStackProvider([this] { return undoStack(); });
    m_textControls->setUndoStackProvider([this] { return undoStack(); });
}

KTOverlayControlsViewController::~KTOverlayControlsViewController()
{
    platform::NotificationCenter::defaultCenter().removeObserver(m_layersObserver);
    disconnect(m_textLayerConnection);
}

// Looks in order at the set stack, the palette's stack, then the document's undo manager; null
// means edits are applied with no Undo step.
QUndoStack *KTOverlayControlsViewController::undoStack() const
{
    if (m_undoStack)
        return m_undoStack;
    if (KTLayersPaletteController *p = palette()) {
        if (QUndoStack *stack = p->undoStack())
            return stack;
    }
    platform::WindowController *window = windowController();
    auto *document = window ? qobject_cast<platform::Document *>(window->document()) : nullptr;
    return document && document->hasUndoManager() ? document->undoManager() : nullptr;
}

KTLayersPaletteController *KTOverlayControlsViewController::palette() const
{
    // Null when no controller was given or the object given is not a KTLayersPaletteController.
    return qobject_cast<KTLayersPaletteController *>(m_layersPaletteController.data());
}

QWidget *KTOverlayControlsViewController::loadView()
{
    auto *view = new QWidget;
    view->setObjectName(nibName());
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(8, 6, 8, 8);

    auto *toolbar = new QHBoxLayout;
    m_imageButton = toggle(tr("Image"));
    m_textButton = toggle(tr("Text"));
    auto *group = new QButtonGroup(view);
    group->addButton(m_imageButton, 0);
    group->addButton(m_textButton, 1);
    toolbar->addStretch(1);
    toolbar->addWidget(m_imageButton);
    toolbar->addWidget(m_textButton);
    toolbar->addStretch(1);
    layout->addLayout(toolbar);
    // Button ids 0 and 1 double as the overlay type and the stack page; the field is set here
    // directly, so the page is shown again even for the type already current.
    connect(group, &QButtonGroup::idClicked, this, [this](int id) {
        m_currentOverlayType = id;
        showControlsForOverlayType(id);
    });

    m_stack = new QStackedWidget;
    layout->addWidget(m_stack, 1);

    // Picture overlay controls.
    auto *imagePage = new QWidget;
    auto *imageLayout = new QVBoxLayout(imagePage);
    imageLayout->setContentsMargins(0, 0, 0, 0);
    auto *addImage = new QPushButton(tr("Add Picture Overlay"));
    connect(addImage, &QPushButton::clicked, this, &KTOverlayControlsViewController::addImageOverlay);
    imageLayout->addWidget(addImage);
    auto *wellRow = new QHBoxLayout;
    m_imageOverlayWell = new KTImageView;
    m_imageOverlayWell->setFixedSize(120, 120);
    m_imageOverlayWell->setToolTip(tr("Drop a picture here"));
    wellRow->addWidget(m_imageOverlayWell);
    auto *choose = new QPushButton(tr("Choose…"));
    connect(choose, &QPushButton::clicked, this, &KTOverlayControlsViewController::selectImage);
    wellRow->addWidget(choose, 0, Qt::AlignBottom);
    wellRow->addStretch(1);
    imageLayout->addLayout(wellRow);
    // These stay disabled while no picture overlay is being edited.
    m_imageLayerControls = {m_imageOverlayWell.data(), choose};
    // A dropped picture takes the same path as one chosen in the open panel.
    connect(m_imageOverlayWell, &KTImageView::imageDropped, this,
            [this] { updateOverlayImageWithPath(m_imageOverlayWell->imagePath()); });
    m_imageControls->addSlider(imageLayout, tr("Opacity"), "opacity", 0.0, 1.0, 100);
    m_imageControls->addSlider(imageLayout, tr("Scale"), "scale", KTImageOverlayLayer::kMinScale,
                               KTImageOverlayLayer::kMaxScale, 100);
    imageLayout->addStretch(1);
    m_stack->addWidget(imagePage);

    // Text overlay controls.
    auto *textPage = new QWidget;
    auto *textLayout = new QVBoxLayout(textPage);
    textLayout->setContentsMargins(0, 0, 0, 0);
    auto *addText = new QPushButton(tr("Add Text Overlay"));
    connect(addText, &QPushButton::clicked, this, &KTOverlayControlsViewController::addTextOverlay);
    textLayout->addWidget(addText);
    m_textView = new QTextEdit;
    m_textView->setAcceptRichText(true);
    m_textView->setMinimumHeight(90);
    m_textView->setMaximumHeight(160);
    textLayout->addWidget(m_textView);
    connect(m_textView, &QTextEdit::textChanged, this, &KTOverlayControlsViewController::textEdited);
    m_limitNote = new QLabel;
    m_limitNote->setObjectName(QStringLiteral("textLimitNote"));
    m_limitNote->setWordWrap(true);
    m_limitNote->setStyleSheet(QStringLiteral("color: #b00000"));
    m_limitNote->hide();
    textLayout->addWidget(m_limitNote);
    auto *styleRow = new QHBoxLayout;
    auto *font = new QPushButton(tr("Font…"));
    connect(font, &QPushButton::clicked, this, &KTOverlayControlsViewController::fontButtonPressed);
    auto *color = new QPushButton(tr("Color…"));
    connect(color, &QPushButton::clicked, this, &KTOverlayControlsViewController::colorButtonClicked);
    styleRow->addWidget(font);
    styleRow->addWidget(color);
    textLayout->addLayout(styleRow);
    m_metadataPopUpButton = new QComboBox;
    m_metadataPopUpButton->setToolTip(tr("Insert a detail of the photo"));
    textLayout->addWidget(m_metadataPopUpButton);
    // Each item's data is a metadata tag; the menu goes back to its first entry afterwards.
    connect(m_metadataPopUpButton, &QComboBox::activated, this, [this](int index) {
        insertTemplateText(m_metadataPopUpButton->itemData(index).toLongLong());
        m_metadataPopUpButton->setCurrentIndex(0);
    });
    m_textLayerControls = {font, color, m_metadataPopUpButton.data()};
    m_textControls->addSlider(textLayout, tr("Opacity"), "opacity", 0.0, 1.0, 100);
    // What the layer's validation takes, not what a handle drag reaches.
    m_textControls->addSlider(textLayout, tr("Scale"), "scale", KTTextOverlayLayer::kMinScale,
                              KTTextOverlayLayer::kMaxValidatedScale, 100);
    textLayout->addStretch(1);
    m_stack->addWidget(textPage);
    // No layer is set yet at this point, so normally both pages' controls start disabled.
    enableLayerControls();

    // -1 marks "no type chosen"; the queued call picks the picture page once the event loop runs,
    // unless a click or setCurrentOverlayType chose a type first.
    m_currentOverlayType = -1;
    QMetaObject::invokeMethod(this, [this] {
        if (m_currentOverlayType < 0)
            setCurrentOverlayType(0);
    }, Qt::QueuedConnection);
    return view;
}

// Returns early on the current type; with -1 as the start, setting 0 still shows the picture page.
void KTOverlayControlsViewController::setCurrentOverlayType(int type)
{
    view();
    if (type == m_currentOverlayType)
        return;
    m_currentOverlayType = type;
    showControlsForOverlayType(type);
}

void KTOverlayControlsViewController::toggleView()
{
    // Any type but 0, including the unset -1, goes to the picture page.
    setCurrentOverlayType(m_currentOverlayType == 0 ? 1 : 0);
}

// Does nothing until loadView has built the stack; type 0 is the picture page and any other value
// the text page, whose metadata menu is filled on first showing.
void KTOverlayControlsViewController::showControlsForOverlayType(int type)
{
    if (!m_stack)
        return;
    (type == 0 ? m_imageButton : m_textButton)->setChecked(true);
    if (type != 0)
        fillMetadataMenu();
    m_stack->setCurrentIndex(type == 0 ? 0 : 1);
    selectActiveLayer();
}

void KTOverlayControlsViewController::fillMetadataMenu()
{
    // Fills only an empty menu, so it runs once per design; setDocTemplate clears the menu to
    // force a refill.
    if (!m_metadataPopUpButton || m_metadataPopUpButton->count() > 0 || !m_docTemplate
        || !m_docTemplate->metadataManager())
        return;
    for (const auto &item : m_docTemplate->metadataManager()->menuItemsForMetadataSelection())
        m_metadataPopUpButton->addItem(item.title, qlonglong(item.tag));
}

// Has the palette select the overlay of the page shown; nothing happens when that page has no
// layer.
void KTOverlayControlsViewController::selectActiveLayer()
{
    KTLayersPaletteController *p = palette();
    if (!p)
        return;
    if (m_currentOverlayType == 0 && m_imageOverlayLayer)
        p->selectLayer(m_imageOverlayLayer.get());
    else if (m_currentOverlayType == 1 && m_textOverlayLayer)
        p->selectLayer(m_textOverlayLayer.get());
}

void KTOverlayControlsViewController::activateViewController()
{
    selectActiveLayer();
}

// The old design's signal is disconnected before m_docTemplate is replaced, and the new design is
// stored before the check, so layers are measured against the new design.
void KTOverlayControlsViewController::setDocTemplate(const std::shared_ptr<KTTemplate> &design)
{
    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    if (m_docTemplate)
        disconnect(m_docTemplate.get(), &KTTemplate::metadataManagerChanged, this, nullptr);
    center.removeObserver(m_layersObserver);
    m_docTemplate = design;
    // An overlay taken out of the design (Apply Design, Undo) is edited no more.
    if (design) {
        m_layersObserver = center.addObserver(
            QString::fromLatin1(KTTemplate::kModelChangedNotification), design.get(),
            [this](const platform::Notification &) { letGoOfLayersGoneFromDesign(); }, this);
    }
    // With a null design, any layer held counts as gone and is let go.
    letGoOfLayersGoneFromDesign();
    auto refill = [this] {
        if (m_metadataPopUpButton)
            m_metadataPopUpButton->clear();
        if (m_currentOverlayType == 1)
            fillMetadataMenu();
    };
    if (design)
        connect(design.get(), &KTTemplate::metadataManagerChanged, this, refill);
    // Clears the menu and refills it at once only if the text page is showing.
    refill();
}

void KTOverlayControlsViewController::useLayersPaletteController(QObject *controller)
{
    m_layersPaletteController = controller;
}

void KTOverlayControlsViewController::setImageOverlayLayer(const std::shared_ptr<KTLayer> &layer)
{
    view();
    // dynamic_pointer_cast gives null for a layer of any other kind, so a text layer here clears
    // the picture page.
    m_imageOverlayLayer = std::dynamic_pointer_cast<KTImageOverlayLayer>(layer);
    m_imageControls->setTarget(m_imageOverlayLayer.get());
    enableLayerControls();
    if (m_imageOverlayWell) {
        // Only a picture the layer has: a name it keeps of one it lacks is no file to read.
        m_imageOverlayWell->setImage(
            m_imageOverlayLayer && m_imageOverlayLayer->image() ? QImage(m_imageOverlayLayer->imagePath()) : QImage());
    }
}

void KTOverlayControlsViewController::setTextOverlayLayer(const std::shared_ptr<KTLayer> &layer)
{
    view();
    auto text = std::dynamic_pointer_cast<KTTextOverlayLayer>(layer);
    // The same layer again returns at once, keeping the session and any limit note.
    if (text == m_textOverlayLayer)
        return;
    disconnect(m_textLayerConnection);
    m_textOverlayLayer = text;
    // A new session so typing for this layer never merges with edits made before the switch.
    ++m_textSession;
    m_textControls->setTarget(text.get());
    enableLayerControls();
    if (text) {
        m_textLayerConnection = connect(text.get(), &KTLayer::layerChanged, this, [this] {
            // m_typing is set only while this controller pushes its own edit; anything else that
            // changes the layer ends the current typing run.
            if (!m_typing) {
                // Changed elsewhere (Undo, the canvas): typing from here on is a step of its own.
                ++m_textSession;
                // The note stays while the layer still holds the text the refused edit was
                // measured against.
                if (m_limitNote && m_textOverlayLayer->overlayText() != m_refusedBeside)
                    m_limitNote->hide();
            }
            showOverlayText();
        });
    }
    // The note spoke of another overlay's text.
    if (m_limitNote)
        m_limitNote->hide();
    showOverlayText();
}

void KTOverlayControlsViewController::enableLayerControls()
{
    // QPointer skips controls already destroyed.
    auto enable = [](const QList<QPointer<QWidget>> &controls, bool on) {
        for (const QPointer<QWidget> &control : controls) {
            if (control)
                control->setEnabled(on);
        }
    };
    enable(m_imageLayerControls, m_imageOverlayLayer != nullptr);
    enable(m_textLayerControls, m_textOverlayLayer != nullptr);
}

void KTOverlayControlsViewController::letGoOfLayersGoneFromDesign()
{
    auto gone = [this](const KTLayer *layer) {
        // A layer counts as gone when one is set and either there is no design or indexOfLayer
        // finds it nowhere (below 0).
        return layer && (!m_docTemplate || m_docTemplate->indexOfLayer(layer) < 0);
    };
    if (gone(m_imageOverlayLayer.get()))
        setImageOverlayLayer(nullptr);
    if (gone(m_textOverlayLayer.get()))
        setTextOverlayLayer(nullptr);
}

void KTOverlayControlsViewController::showOverlayText()
{
    // While typing, the layer's echo would rewrite the document under the cursor, so it is
    // skipped; m_showingText keeps textEdited from treating the rewrite below as typing.
    if (!m_textView || m_typing)
        return;
    m_showingText = true;
    if (m_textOverlayLayer) {
        const platform::StyledText text = m_textOverlayLayer->overlayText();
        // The document is replaced only when it differs, so the cursor is left alone when the
        // texts already match.
        if (platform::StyledText::fromTextDocument(*m_textView->document()) != text)
            text.toTextDocument(m_textView->document());
        // Light text stays readable on a dark ground.
        const QColor ink = text.isEmpty() ? QColor(Qt::black) : text.attributesAt(0).color.value_or(platform::Color()).toQColor();
        QPalette colours = m_textView->palette();
        const double brightness = ink.isValid() ? ink.lightnessF() : 0.0;
        colours.setColor(QPalette::Base, brightness > 0.6 ? QColor(60, 60, 60) : QColor(Qt::white));
        colours.setColor(QPalette::Text, brightness > 0.6 ? QColor(Qt::white) : QColor(Qt::black));
        m_textView->setPalette(colours);
        m_textView->setEnabled(true);
    } else {
        // clear fires textChanged, which the m_showingText flag set above turns away.
        m_textView->clear();
        // The ground of a text no longer edited goes too.
        m_textView->setPalette(QPalette());
        m_textView->setEnabled(false);
    }
    m_showingText = false;
}

void KTOverlayControlsViewController::textEdited()
{
    // Changes made by showOverlayText, or with no layer, are not edits.
    if (m_showingText || !m_textOverlayLayer)
        return;
    const platform::StyledText after = platform::StyledText::fromTextDocument(*m_textView->document());
    const platform::StyledText before = m_textOverlayLayer->overlayText();
    if (after == before)
        return;
    // The refused text stays in the field until the queued call puts the layer's text back, after
    // the edit in progress has finished.
    if (const QString refusal = refusalOfText(after.string(), before.string()); !refusal.isEmpty()) {
        m_refusedBeside = before;
        m_limitNote->setText(refusal);
        m_limitNote->show();
        // The field goes back to the layer's text once the edit that changed it is over.
        const qsizetype grown = after.string().size() - before.string().size();
        // The cursor goes back by the length added: a cursor at 50 after pasting 20 characters
        // returns to 30, never below 0.
        const int position = int(std::max<qsizetype>(0, m_textView->textCursor().position() - grown));
        QMetaObject::invokeMethod(
            this,
            [this, position] {
                showOverlayText();
                QTextCursor cursor = m_textView->textCursor();
                // characterCount includes the final paragraph separator, so one less is the last
                // position a cursor may take.
                cursor.setPosition(std::min(position, m_textView->document()->characterCount() - 1));
                m_textView->setTextCursor(cursor);
            },
            Qt::QueuedConnection);
        return;
    }
    m_limitNote->hide();
    // Held true across push, whose redo sets the layer text, so the layerChanged handler neither
    // starts a new session nor rewrites the field.
    m_typing = true;
    if (QUndoStack *stack = undoStack())
        stack->push(new KTSetOverlayTextCommand(m_textOverlayLayer, before, after, m_textSession));
    else
        m_textOverlayLayer->setOverlayText(after);
    m_typing = false;
}

void KTOverlayControlsViewController::addImageOverlay()
{
    // Nothing happens without a design or when KTLayerLimit finds no room for another layer.
    if (!m_docTemplate || !KTLayerLimit::roomForAnotherLayer(*m_docTemplate))
        return;
    auto overlay = std::make_shared<KTImageOverlayLayer>();
    // Set again after the placeholder loads: here image() is still null, so only the second call
    // puts the picture into the well.
    setImageOverlayLayer(overlay);
    m_docTemplate->addTopmostLayer(overlay);
    const QString placeholder = platform::Bundle::pathForResource(QStringLiteral("Placeholder"), QStringLiteral("png"));
    overlay->setImagePath(placeholder);
    overlay->loadImage();
    setImageOverlayLayer(overlay);
    // The palette adds, selects, then is told of the addition, in that order.
    if (KTLayersPaletteController *p = palette()) {
        p->addOverlayLayer(overlay);
        p->selectLayer(overlay.get());
        p->layerWasAdded(overlay);
    }
    VLWAnalytics::trackEventProperties(QStringLiteral("Overlays"), QVariantMap{{QStringLiteral("Action"), QStringLiteral("Added Image")}});
}

void KTOverlayControlsViewController::addTextOverlay()
{
    if (!m_docTemplate || !KTLayerLimit::roomForAnotherLayer(*m_docTemplate))
        return;
    // The text is set before the layer is tracked or added, so it is no Undo step and the field
    // shows it at once.
    auto overlay = std::make_shared<KTTextOverlayLayer>();
    // A new overlay says "Overlay" in the system font at 12 points, centred.
    QTextDocument document;
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(12);
    document.setDefaultFont(font);
    QTextCursor cursor(&document);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    cursor.setBlockFormat(centred);
    QTextCharFormat format;
    format.setFont(font);
    format.setForeground(Qt::black);
    cursor.insertText(tr("Overlay"), format);
    overlay->setOverlayText(platform::StyledText::fromTextDocument(document));
    setTextOverlayLayer(overlay);
    // The new overlay goes on top of every other layer.
    m_docTemplate->addTopmostLayer(overlay);
    if (KTLayersPaletteController *p = palette()) {
        p->addOverlayLayer(overlay);
        p->selectLayer(overlay.get());
        p->layerWasAdded(overlay);
    }
    VLWAnalytics::trackEventProperties(QStringLiteral("Overlays"), QVariantMap{{QStringLiteral("Action"), QStringLiteral("Added Text")}});
}

void KTOverlayControlsViewController::updateOverlayImageWithPath(const QString &path)
{
    // An empty path or no picture overlay changes nothing; the change is no Undo step.
    if (path.isEmpty() || !m_imageOverlayLayer)
        return;
    m_imageOverlayLayer->setImagePath(path);
    m_imageOverlayLayer->loadImage();
    if (m_imageOverlayWell)
        m_imageOverlayWell->setImage(QImage(path));
    if (KTLayersPaletteController *p = palette())
        p->refreshIconForLayer(m_imageOverlayLayer.get());
    // The layer's own change signal goes out last, after the palette icon has been redrawn.
    emit m_imageOverlayLayer->layerChanged();
}

void KTOverlayControlsViewController::selectImage()
{
    if (!m_imageOverlayLayer)
        return;
    // The panel offers image files only; of several chosen, the last is used.
    platform::OpenPanelRequest request;
    request.allowedTypes = {QString::fromLatin1(platform::TypeTable::kImage)};
    request.parent = view() ? view()->window() : nullptr;
    const QList<QUrl> chosen = platform::runOpenPanel(request);
    if (!chosen.isEmpty())
        updateOverlayImageWithPath(chosen.last().toLocalFile());
}

void KTOverlayControlsViewController::insertTemplateText(long tag)
{
    // A negative tag, no field or no metadata manager inserts nothing, but a tag that yields an
    // empty string still reaches the analytics call below.
    if (tag < 0 || !m_textView || !m_docTemplate || !m_docTemplate->metadataManager())
        return;
    const QString placeholder = m_docTemplate->metadataManager()->templateStringForTag(tag);
    if (!placeholder.isEmpty()) {
        // The session changes before and after, so the inserted placeholder, pushed through
        // textEdited, is one Undo step that merges neither with the typing before it nor with the
        // typing after.
        ++m_textSession;
        m_textView->textCursor().insertText(placeholder);
        ++m_textSession;
    }
    VLWAnalytics::trackEventProperties(QStringLiteral("Overlays"),
                             QVariantMap{{QStringLiteral("Action"), QStringLiteral("Added Template Text")}});
}

// With no selection the whole document is selected and changed.
void KTOverlayControlsViewController::applyToSelection(const std::function<void(QTextCharFormat &)> &change)
{
    QTextCursor cursor = m_textView->textCursor();
    if (!cursor.hasSelection()) {
        cursor.select(QTextCursor::Document);
        m_textView->setTextCursor(cursor);
    }
    QTextCharFormat format = cursor.charFormat();
    change(format);
    // As with placeholders, the format change becomes its own Undo step between two session
    // changes.
    ++m_textSession;
    cursor.mergeCharFormat(format);
    ++m_textSession;
}

void KTOverlayControlsViewController::fontButtonPressed()
{
    if (!m_textView || !m_textOverlayLayer)
        return;
    m_textView->setFocus();
    QTextCursor cursor = m_textView->textCursor();
    // The dialog starts from the selection's font, else from the first block's format.
    const QFont current = cursor.hasSelection() ? cursor.charFormat().font() : m_textView->document()->begin().charFormat().font();
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, current, m_textView->window(), tr("Font"));
    // Recorded whether the dialog was accepted or cancelled.
    VLWAnalytics::trackEventProperties(QStringLiteral("Overlays"), QVariantMap{{QStringLiteral("Action"), QStringLiteral("Font Button")}});
    if (ok)
        applyToSelection([&](QTextCharFormat &format) { format.setFont(chosen); });
}

void KTOverlayControlsViewController::colorButtonClicked()
{
    if (!m_textView || !m_textOverlayLayer)
        return;
    m_textView->setFocus();
    const QColor current = m_textView->textCursor().charFormat().foreground().color();
    // Colours may carry alpha; a cancelled dialog returns an invalid colour, which changes
    // nothing.
    const QColor chosen = QColorDialog::getColor(current, m_textView->window(), tr("Text Color"),
                                                 QColorDialog::ShowAlphaChannel);
    VLWAnalytics::trackEventProperties(QStringLiteral("Overlays"), QVariantMap{{QStringLiteral("Action"), QStringLiteral("Color Button")}});
    if (chosen.isValid())
        applyToSelection([&](QTextCharFormat &format) { format.setForeground(chosen); });
}
