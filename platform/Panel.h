#pragma once
// A flat panel with an optional bevel and caption. Its click handler can be attached and
// removed at run time; without one a click does nothing.
#include <QColor>
#include <QWidget>
#include <functional>

class TPanel : public QWidget {
    Q_OBJECT
public:
    enum class TBevel { None, Raised, Lowered };
    using TNotifyEvent = std::function<void(TPanel *sender)>;

    explicit TPanel(QWidget *parent = nullptr);

    QColor Color() const { return color; }
    void SetColor(const QColor &newColor);
    QString Caption() const { return caption; }
    void SetCaption(const QString &text);
    void SetBevel(TBevel bevel, int width = 1);
    void SetAlignment(Qt::Alignment newAlignment);

    TNotifyEvent OnClick;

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
