/*
 * Shows a short piece of text in a popup placed against one edge of an anchor rectangle inside a
 * view. TextPopup sizes itself to the text plus a margin and paints the text inset by that margin.
 * displayPopoverWithText works out the top-left corner in the view's coordinates, maps it to
 * global coordinates, keeps the popup on the parent's screen and shows it. The popup deletes
 * itself when closed, so a returned pointer may later dangle; with no view, nothing is created and
 * null is returned.
 */
#include "kit/ui/VLTextPopover.h"

#include "platform/ui/WindowPlacement.h"

#include <QFontMetrics>
#include <QPainter>
#include <QWidget>

namespace VLTextPopover {

namespace {
class TextPopup : public QWidget
{
public:
    TextPopup(const QString &text, QWidget *parent)
        : QWidget(parent, Qt::Popup)
        , m_text(text)
    {
        setAttribute(Qt::WA_DeleteOnClose);
        setObjectName(QStringLiteral("VLTextPopover"));
        const QSize textSize = QFontMetrics(font()).size(0, m_text);
        // The extra 30 by 20 is twice the 15 by 10 inset that paintEvent draws at, so the text has
        // equal margins on every side.
        setFixedSize(textSize + QSize(30, 20));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), palette().window());
        painter.setPen(palette().color(QPalette::WindowText));
        const QSize textSize = QFontMetrics(font()).size(0, m_text);
        painter.drawText(QRect(QPoint(15, 10), textSize), Qt::AlignLeft | Qt::AlignTop, m_text);
    }

private:
    QString m_text;
};
} // namespace

QWidget *displayPopoverWithText(const QString &text, QWidget *view, Edge edge, const QRect &rect)
{
    if (!view)
        return nullptr;
    // An empty rect anchors the popup to the whole view.
    const QRect anchor = rect.isEmpty() ? view->rect() : rect;
    auto *popup = new TextPopup(text, view);
    const QSize size = popup->size();
    QPoint topLeft;
    switch (edge) {
    case Edge::Left:
        topLeft = QPoint(anchor.left() - size.width(), anchor.center().y() - size.height() / 2);
        break;
    case Edge::Right:
        // QRect::right() is the last pixel column inside the anchor, so adding 1 puts the popup
        // just outside it; bottom() + 1 below does the same vertically.
        topLeft = QPoint(anchor.right() + 1, anchor.center().y() - size.height() / 2);
        break;
    case Edge::Top:
        topLeft = QPoint(anchor.center().x() - size.width() / 2, anchor.top() - size.height());
        break;
    case Edge::Bottom:
        topLeft = QPoint(anchor.center().x() - size.width() / 2, anchor.bottom() + 1);
        break;
    }
    // The client area goes at the point (move() would place the frame there).
    popup->setGeometry(QRect(view->mapToGlobal(topLeft), size));
    // Runs after setGeometry so it works on the final global position.
    platform::keepOnParentScreen(popup);
    popup->show();
    return popup;
}

} // namespace VLTextPopover
