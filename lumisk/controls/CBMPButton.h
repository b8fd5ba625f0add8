#pragma once
// A button that is a picture: the window takes the picture's size and shape, magenta pixels
// cut out, so clicks on the cut-out corners reach whatever lies beneath. UI thread only.
#include <QAbstractButton>
#include <QImage>

namespace lumisk::controls {

class CBMPButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CBMPButton(QWidget* parent = nullptr);

    // Loads the picture and reshapes the window; false when the file cannot be read.
    bool SetBitmap(const QString& path);
    const QString& bitmapPath() const { return path_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QImage picture_;
    QString path_;
};

}  // namespace lumisk::controls
