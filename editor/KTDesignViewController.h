#pragma once

#include "app/KTDesignCanvasInterface.h"
#include "app/KTLayersPaletteClient.h"
#include "kit/ui/XSViewController.h"
#include "platform/NotificationCenter.h"

#include <QPointer>
#include <QRectF>
#include <QSizeF>

#include <memory>

class KTDesignView;
class KTLayer;
class KTLayersPaletteController;
class KTTemplate;
class KTViewState;
class QMouseEvent;
class QTimer;
class QUndoCommand;
class QUndoStack;
class QWheelEvent;
struct KTCanvasDragState;

namespace platform {
class Document;
}

// Controls the canvas: redraws on the design's and the view state's changes,
// routes the mouse to the selected or the hit layer (a drag that changes it
// one step for Undo), and turns the wheel into frame and mat widths (a
// gesture that changes them one step) and the pinch into zoom. It keeps no
// design state: the design is the document's, the selection the strip's, the
// zoom the view state's.
class KTDesignViewController : public XSViewController, public KTDesignCanvasInterface, public KTLayersPaletteClient
{
    Q_OBJECT

public:
    static constexpr const char *kNibName = "DesignView";
    // One wheel line widens by a hundredth of the picture's shorter side.
    static constexpr double kWheelLinesPerUnit = -100;
    static constexpr double kWheelDeltaPerLine = 120;
    // Turns of the wheel this close after each other are one step for Undo.
    static constexpr quint64 kWheelGestureRestMs = 1000;
    // The widths' fields show them multiplied by this.
    static constexpr double kWheelFieldMultiplier = 100;

    enum GestureState { GestureBegan = 1, GestureChanged = 2, GestureEnded = 3 };

    KTDesignViewController(const QString &nibName, platform::WindowController *windowController,
                           QObject *parent = nullptr);
    ~KTDesignViewController() override;

    KTDesignView *designView();

    std::shared_ptr<KTViewState> viewState() const { return m_viewState; }
    void setViewState(const std::shared_ptr<KTViewState> &viewState) override;
    KTLayersPaletteController *layersPaletteController() const;
    void setLayersPaletteController(KTLayersPaletteController *controller);

    // The document's design; settable directly where there is no document.
    std::shared_ptr<KTTemplate> docTemplate() const;
    void setDocTemplate(const std::shared_ptr<KTTemplate> &design);
    void setRepresentedObject(const QVariant &object) override;

    bool redrawOnlyDesign() const { return m_redrawOnlyDesign; }
    void setRedrawOnlyDesign(bool on) { m_redrawOnlyDesign = on; }
    QRectF lastDrawRect() const { return m_lastDrawRect; }
    void setLastDrawRect(const QRectF &rect) { m_lastDrawRect = rect; }
    QSizeF lastDrawnSize() const override { return m_lastDrawRect.size(); }

    void redrawWithHighQuality(bool highQuality);
    // Draws the design into the current drawing context (y-up).
    void drawDesignHighQuality(bool highQuality, const QRectF &rect);

    void showPause() override;
    void hidePause() override;

    // Events from the view, points in the view's coordinates.
    void mouseDown(QMouseEvent *event);
    void mouseDragged(QMouseEvent *event);
    void mouseUp(QMouseEvent *event);
    void scrollWheel(QWheelEvent *event);
    // Wheel editing by lines (positive = up), Control held or not: one step
    // for Undo, or part of the last one while a gesture goes on; a gesture
    // that comes back to where it began is no step and no edit.
    void scrollWheelLines(double lines, bool commandHeld, bool startsGesture = true);
    // Ends the wheel's gesture: a step it held back goes on the undo stack.
    void endWheelGesture();
    void handleMagnification(int state, double magnification);
    // A step of the platform's zoom gesture: its deltas add up to the
    // magnification since the gesture began.
    void handleNativeZoomDelta(double delta);

    // The shell's side: the selected layer's tracking areas, and the
    // window's palette controller handed back.
    KTTrackingAreaHost *trackingAreaHost() override;
    void removeAllTrackingAreas() override;
    void useLayersPaletteController(QObject *controller) override;

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    // While a wheel step is held back, any other input ends the gesture first.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A drag that changed its layer is one step for Undo.
    void endDrag();
    // Typing left in a field of the window is taken, as leaving the field takes it.
    void takeFieldTyping();
    void beginWheelGesture(QUndoStack *stack, const KTLayer *layer);
    platform::Document *windowDocument() const;

    void observeTemplate();
    void stopObservingTemplate();

    std::shared_ptr<KTViewState> m_viewState;
    QMetaObject::Connection m_viewStateConnection;
    QPointer<KTLayersPaletteController> m_layersPaletteController;
    std::shared_ptr<KTTemplate> m_docTemplate;
    QList<platform::NotificationCenter::ObserverId> m_observers;
    QPointer<KTDesignView> m_view;
    bool m_redrawOnlyDesign = false;
    double m_startingZoom = 0;
    double m_nativeMagnification = 0;
    bool m_nativeGestureActive = false;
    QRectF m_lastDrawRect;
    // The layer a drag began on and what the drag may change of it, as it was.
    std::weak_ptr<KTLayer> m_draggedLayer;
    std::unique_ptr<KTCanvasDragState> m_dragStart;
    // Whether the window was unedited when the drag began, and the undo steps then.
    bool m_uneditedAtPress = false;
    int m_undoIndexAtPress = -1;
    int m_undoCountAtPress = -1;
    // The wheel's gesture: its layer, the undo stack as its last turn left it
    // (the top step, index and count) and as the gesture found it, and
    // whether the window was unedited then.
    struct WheelGesture {
        bool live = false;
        const KTLayer *layer = nullptr;
        const QUndoCommand *top = nullptr;
        int index = -1;
        int count = -1;
        bool uneditedAtStart = false;
        int indexAtStart = -1;
        int countAtStart = -1;
    };
    WheelGesture m_wheel;
    quint64 m_lastWheelTime = 0;
    int m_wheelGesture = 0;
    // A gesture begun where Redo had steps is held back until it ends, so
    // one that comes back to where it began leaves them.
    std::unique_ptr<QUndoCommand> m_heldWheelStep;
    QTimer *m_wheelRest = nullptr;
};
