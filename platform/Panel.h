#pragma once
// A flat panel with an optional bevel and caption. Its click handler can be attached and
// removed at run time; without one a click goes to OnIdleClick, when that is set.
#include <QColor>
#include <QPoint>
#include <QWidget>
#include <functional>

class TPanel;

// What a click on a panel tells its handler: when the player made it and where.
struct TPanelClick {
    quint64 Timestamp = 0;  // the release's own time stamp (QInputEvent::timestamp()); 0 when it had none
    QPoint Pos;             // the pointer, in the panel's coordinates
};

class TPanel : public QWidget {
    Q_OBJECT
public:
    enum class TBevel { None, Raised, Lowered };
    using TClickEvent = std::function<void(TPanel *sender, const TPanelClick &click)>;

    explicit TPanel(QWidget *parent = nullptr);

    QColor Color() const { return color; }
    void SetColor(const QColor &newColor);
    QString Caption() const { return caption; }
    void SetCaption(const QString &text);
    void SetBevel(TBevel bevel, int width = 1);
    void SetAlignment(Qt::Alignment newAlignment);

    TClickEvent OnClick;
    // A click while OnClick is unset, which then does nothing else.
    TClickEvent OnIdleClick;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QColor color;
    QString caption;
    TBevel bevelOuter = TBevel::Raised;
    int bevelWidth = 1;
    Qt::Alignment alignment = Qt::AlignCenter;
    bool pressed = false;
};
