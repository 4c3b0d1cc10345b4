// A plain painted image.
#pragma once

#include <QImage>
#include <QWidget>

namespace gw {

// An image painted at its logical size, centred; nothing to assistive technology.
class PictureView final : public QWidget {
    Q_OBJECT
public:
    explicit PictureView(QImage image, QWidget* parent = nullptr);
    const QImage& image() const { return image_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
};

}  // namespace gw
