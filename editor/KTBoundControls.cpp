/*
 * Binds panel controls (sliders, colour wells, check boxes) to named Qt properties of one target
 * object. A control's edit goes through write, which reads the properties' current values and
 * pushes a KTSetValuesCommand (or, with no undo stack, sets them at once), then emits wrote for
 * each key. Commands of the same target, session and keys merge, so a drag or a run of colour
 * edits undoes as one step; write starts a new session for each new gesture, and setTarget starts
 * one per target. The target's change and notify signals call refresh, which runs each control's
 * refresher to show the model, or blanks the sliders when nothing is bound. KTPanelSlider maps a
 * double range onto an integer slider and a text field scaled by a display multiplier, with
 * m_showing stopping its own display updates from reading as edits.
 */
#include "editor/KTBoundControls.h"

#include "kit/VLValueAdditions.h"
#include "kit/ui/VLColorWell.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMetaProperty>
#include <QSlider>
#include <QToolButton>
#include <QUndoCommand>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// One id for every such command, so QUndoStack offers mergeWith only between them and the
// static_cast there is always to this class.
constexpr int kSetValuesCommandId = 0x4b5450;

// One edit of one or more properties of one object.
class KTSetValuesCommand : public QUndoCommand
{
public:
    KTSetValuesCommand(QObject *target, KTBoundControls::Values before, KTBoundControls::Values after, int session)
        : QUndoCommand(QObject::tr("Change Setting"))
        , m_target(target)
        , m_before(std::move(before))
        , m_after(std::move(after))
        , m_session(session)
    {
    }
    int id() const override { return kSetValuesCommandId; }
    bool mergeWith(const QUndoCommand *other) override
    {
        const auto *next = static_cast<const KTSetValuesCommand *>(other);
        // Merges only edits of the same object in the same session, with the same keys in the same
        // order, such as successive steps of one slider drag.
        if (next->m_target != m_target || next->m_session != m_session || next->m_after.size() != m_after.size())
            return false;
        for (qsizetype i = 0; i < m_after.size(); ++i) {
            if (next->m_after.at(i).first != m_after.at(i).first)
                return false;
        }
        // The earlier before-values stay, so undoing a merged drag goes back to the value before
        // the drag began.
        m_after = next->m_after;
        return true;
    }
    void redo() override { apply(m_after); }
    void undo() override
    {
        // Back in reverse order: values that depend on each other come back as they were.
        KTBoundControls::Values reversed(m_before.rbegin(), m_before.rend());
        apply(reversed);
    }

private:
    void apply(const KTBoundControls::Values &values)
    {
        // The target is held by QPointer: once it is destroyed, undo and redo change nothing.
        if (!m_target)
            return;
        for (const auto &[key, value] : values)
            m_target->setProperty(key.constData(), value);
    }

    QPointer<QObject> m_target;
    KTBoundControls::Values m_before;
    KTBoundControls::Values m_after;
    int m_session;
};

double sliderToValue(int position, double minimum, double maximum)
{
    // Linear in the position: with minimum 0 and maximum 2, position kSteps / 2 gives 1.
    return minimum + (maximum - minimum) * position / KTPanelSlider::kSteps;
}

} // namespace

KTPanelSlider::KTPanelSlider(const QString &label, double minimum, double maximum, double multiplier,
                             std::optional<double> resetValue, QWidget *parent)
    : QWidget(parent)
    , m_minimum(minimum)
    , m_maximum(maximum)
    , m_multiplier(multiplier)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto *title = new QLabel(label, this);
    title->setFixedWidth(78);
    row->addWidget(title);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setRange(0, kSteps);
    m_slider->setObjectName(label + QStringLiteral(" slider"));
    row->addWidget(m_slider, 1);
    m_field = new QLineEdit(this);
    m_field->setFixedWidth(52);
    m_field->setAlignment(Qt::AlignRight);
    m_field->setObjectName(label + QStringLiteral(" field"));
    row->addWidget(m_field);
    if (resetValue) {
        m_reset = new QToolButton(this);
        m_reset->setText(QStringLiteral("↺"));
        m_reset->setToolTip(tr("Reset"));
        m_reset->setAutoRaise(true);
        row->addWidget(m_reset);
        const double reset = *resetValue;
        // A reset is always a gesture of its own (starts true), so it is undone separately from
        // any drag before it.
        connect(m_reset, &QToolButton::clicked, this, [this, reset] {
            setValue(reset);
            emit edited(m_value, true);
        });
    } else {
        // Rows with and without a reset keep their sliders aligned.
        auto *room = new QWidget(this);
        // Sized as a default tool button would be, to match the reset button.
        room->setFixedWidth(QToolButton().sizeHint().width());
        row->addWidget(room);
    }

    connect(m_slider, &QSlider::sliderPressed, this, [this] { m_pressed = true; });
    // Release ends the drag, so the next change starts a new undo step.
    connect(m_slider, &QSlider::sliderReleased, this, [this] { m_pressed = m_dragging = false; });
    connect(m_slider, &QSlider::valueChanged, this, [this](int position) {
        // Changes made by showValue or showNoValue are display, not edits.
        if (m_showing)
            return;
        // Keys and clicks on the groove are gestures of their own.
        const bool starts = !m_pressed || !m_dragging;
        m_dragging = m_pressed;
        m_value = sliderToValue(position, m_minimum, m_maximum);
        m_showing = true;
        m_field->setText(formatNumber(m_value, m_multiplier));
        m_showing = false;
        emit edited(m_value, starts);
    });
    connect(m_field, &QLineEdit::editingFinished, this, [this] {
        // The typing is taken (or refused) now: from here on the field shows the model.
        m_field->setModified(false);
        const std::optional<double> typed = parseNumber(m_field->text(), m_multiplier);
        if (!typed || !std::isfinite(*typed)) {
            showValue();
            return;
        }
        // What the field shows of the value (a float held as a double, rounded)
        // is no new value, even one outside the field's range (a handle drag's).
        const double value = std::clamp(*typed, m_minimum, m_maximum);
        // With multiplier 100 and a stored 0.123456 the field shows 12.35; pressing Return parses
        // 0.1235, which differs but formats the same, so nothing is written and the stored value
        // keeps its precision.
        if (value == m_value || formatNumber(*typed, m_multiplier) == formatNumber(m_value, m_multiplier)
            || formatNumber(value, m_multiplier) == formatNumber(m_value, m_multiplier)) {
            showValue();
            return;
        }
        setValue(value);
        emit edited(m_value, true);
    });
}

void KTPanelSlider::setValue(double value)
{
    // A value changed elsewhere (Undo, a drag on the canvas) replaces the
    // typing; the same value again leaves the typing be.
    const bool changed = value != m_value;
    m_value = value;
    showValue(changed);
}

void KTPanelSlider::showNoValue()
{
    // Not a number: whatever is shown next counts as a new value.
    m_value = std::numeric_limits<double>::quiet_NaN();
    m_showing = true;
    m_slider->setValue(0);
    m_field->clear();
    m_showing = false;
}

void KTPanelSlider::showValue(bool replaceTyping)
{
    m_showing = true;
    const double span = m_maximum - m_minimum;
    // A zero or inverted span puts the slider at its start; values outside the range pin it to an
    // end.
    const double at = span > 0 ? (std::clamp(m_value, m_minimum, m_maximum) - m_minimum) / span : 0;
    m_slider->setValue(int(std::lround(at * kSteps)));
    // Half-typed text in a focused field is kept unless the value itself changed.
    if (replaceTyping || !m_field->hasFocus() || !m_field->isModified())
        m_field->setText(formatNumber(m_value, m_multiplier));
    m_showing = false;
}

QString KTPanelSlider::formatNumber(double stored, double multiplier)
{
    // Rounds to two decimals of the shown units: 0.5 with multiplier 100 shows 50.
    return NSNumberVLExtras::shortDecimalString(std::round(stored * multiplier * 100.0) / 100.0, 2);
}

double KTPanelSlider::roundedAsShown(double stored, double multiplier)
{
    const double grid = multiplier * 100.0;
    // The stored value the field shows: 0.123456 with multiplier 100 gives grid 10000 and 0.1235;
    // a multiplier of zero or less returns the value unchanged.
    return grid > 0 ? std::round(stored * grid) / grid : stored;
}

std::optional<double> KTPanelSlider::parseNumber(const QString &text, double multiplier)
{
    const QString trimmed = text.trimmed();
    bool ok = false;
    double number = trimmed.toDouble(&ok);
    if (!ok)
        number = QLocale().toDouble(trimmed, &ok);
    if (!ok || multiplier == 0)
        return std::nullopt;
    // Back to stored units: "50" with multiplier 100 gives 0.5.
    return number / multiplier;
}

KTBoundControls::KTBoundControls(QObject *parent)
    : QObject(parent)
{
}

void KTBoundControls::setTarget(QObject *target)
{
    // The old target's signals no longer refresh these controls.
    for (const QMetaObject::Connection &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_target = target;
    // A new session, so an edit of the new target never merges into a command of the old one.
    ++m_session;
    if (target) {
        const QMetaObject *meta = target->metaObject();
        const QMetaMethod refreshSlot = metaObject()->method(metaObject()->indexOfMethod("refresh()"));
        QList<int> signalIndexes;
        // Only the signals the target actually declares are connected.
        for (const char *name : {"layerChanged()", "layerChangedFastRedraw()", "modelChangedFastRedraw()",
                                 "settingsChanged()", "framedSizeStringChanged()"}) {
            const int at = meta->indexOfSignal(name);
            if (at >= 0)
                signalIndexes.append(at);
        }
        for (int i = 0; i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            if (property.hasNotifySignal())
                signalIndexes.append(property.notifySignalIndex());
        }
        std::sort(signalIndexes.begin(), signalIndexes.end());
        // A notify signal that is also one of the named signals is connected once, so each
        // emission refreshes once.
        signalIndexes.erase(std::unique(signalIndexes.begin(), signalIndexes.end()), signalIndexes.end());
        for (int at : std::as_const(signalIndexes))
            m_connections.append(connect(target, meta->method(at), this, refreshSlot));
        // A destroyed target unbinds itself, which blanks and disables the controls.
        m_connections.append(connect(target, &QObject::destroyed, this, [this] { setTarget(nullptr); }));
    }
    refresh();
}

QVariant KTBoundControls::read(const char *key) const
{
    return m_target ? m_target->property(key) : QVariant();
}

void KTBoundControls::write(const Values &values, bool continuing)
{
    if (!m_target || values.isEmpty())
        return;
    // A new gesture gets a new session, so its command does not merge into the previous one.
    if (!continuing)
        ++m_session;
    Values before;
    // Read before anything is set, so undo restores the values from before this edit.
    for (const auto &[key, value] : values)
        before.append({key, m_target->property(key.constData())});
    if (QUndoStack *stack = undoStack()) {
        // QUndoStack::push runs redo at once, which applies the values.
        stack->push(new KTSetValuesCommand(m_target, before, values, m_session));
    } else {
        for (const auto &[key, value] : values)
            m_target->setProperty(key.constData(), value);
    }
    for (const auto &[key, value] : values)
        emit wrote(key);
}

KTPanelSlider *KTBoundControls::addSlider(QBoxLayout *layout, const QString &label, const char *key, double minimum,
                                          double maximum, double multiplier, std::optional<double> resetValue)
{
    auto *slider = new KTPanelSlider(label, minimum, maximum, multiplier, resetValue);
    layout->addWidget(slider);
    m_controls.emplace_back(slider);
    const QByteArray name(key);
    connect(slider, &KTPanelSlider::edited, this,
            [this, name](double value, bool starts) { write({{name, value}}, !starts); });
    QPointer<KTPanelSlider> guard(slider);
    // Guarded with QPointer because the slider can be deleted while the refresher stays in the
    // list.
    addRefresher([this, guard, name] {
        if (guard && m_target)
            guard->setValue(m_target->property(name.constData()).toDouble());
    });
    m_blankers.push_back([guard] {
        if (guard)
            guard->showNoValue();
    });
    // A slider added with nothing bound shows no value rather than its range's minimum.
    if (!m_target)
        slider->showNoValue();
    slider->setEnabled(m_target != nullptr);
    return slider;
}

VLColorWell *KTBoundControls::addColorWell(QBoxLayout *layout, const QString &label, const char *key)
{
    auto *row = new QWidget;
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    if (!label.isEmpty()) {
        auto *title = new QLabel(label, row);
        h->addWidget(title);
    }
    auto *well = new VLColorWell(row);
    well->setObjectName(label + QStringLiteral(" well"));
    well->setFixedSize(well->sizeHint());
    h->addWidget(well);
    layout->addWidget(row);
    m_controls.emplace_back(row);
    const QByteArray name(key);
    // A colour dragged about in the dialog is one step until another well or control is used.
    connect(well, &VLColorWell::colorEdited, this, [this, name](const QColor &color) {
        // Successive colour edits of the same well merge; any write of another key clears
        // m_lastColorKey through wrote, so the next colour edit starts a new step.
        const bool continuing = m_lastColorKey == name;
        m_lastColorKey = name;
        write({{name, color}}, continuing);
    });
    // The well is the context of this connection, so it ends when the well is deleted.
    connect(this, &KTBoundControls::wrote, well, [this, name](const QByteArray &key) {
        if (key != name)
            m_lastColorKey.clear();
    });
    QPointer<VLColorWell> guard(well);
    addRefresher([this, guard, name] {
        if (guard && m_target)
            guard->setColor(m_target->property(name.constData()).value<QColor>());
    });
    return well;
}

QCheckBox *KTBoundControls::addCheckBox(QBoxLayout *layout, const QString &label, const char *key)
{
    auto *box = new QCheckBox(label);
    box->setObjectName(label + QStringLiteral(" box"));
    layout->addWidget(box);
    m_controls.emplace_back(box);
    const QByteArray name(key);
    // clicked is emitted only by the user, not by setChecked in the refresher, so showing the
    // model never writes back.
    connect(box, &QCheckBox::clicked, this, [this, name](bool on) { write({{name, on}}); });
    QPointer<QCheckBox> guard(box);
    addRefresher([this, guard, name] {
        if (guard && m_target)
            guard->setChecked(m_target->property(name.constData()).toBool());
    });
    return box;
}

void KTBoundControls::addRefresher(std::function<void()> refresher)
{
    m_refreshers.push_back(std::move(refresher));
    // A control added while bound shows the current value at once.
    if (m_target)
        m_refreshers.back()();
}

void KTBoundControls::refresh()
{
    // Stops a refresh started from inside a refresher, for example by a notify signal a control's
    // update sets off.
    if (m_refreshing)
        return;
    m_refreshing = true;
    for (const QPointer<QWidget> &control : m_controls) {
        if (control)
            control->setEnabled(m_target != nullptr);
    }
    if (m_target) {
        for (const auto &refresher : m_refreshers)
            refresher();
    } else {
        // A value of an object no longer bound would be stale.
        for (const auto &blanker : m_blankers)
            blanker();
    }
    m_refreshing = false;
}
