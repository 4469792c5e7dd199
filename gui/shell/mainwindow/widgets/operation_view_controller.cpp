/*
 * Shows a running operation as an image, a name and an elapsed-time line, all labels of one
 * generated form that callers fill through the setters or the labels themselves.
 */
#include "gui/shell/mainwindow/widgets/operation_view_controller.h"

#include "ui_OperationView.h"

#include <QPixmap>

SKOperationViewController::SKOperationViewController(QObject *parent)
    : SKBaseViewController(parent), ui_(std::make_unique<Ui::OperationView>()) {
    // Builds the labels, so it has to run before the palette below is read from one.
    setupContent(*ui_);
    QPalette pal = ui_->operationTextField->palette();
    pal.setColor(QPalette::WindowText, QColor(70, 75, 90));
    ui_->operationTextField->setPalette(pal);
    ui_->elapsedTimeField->setPalette(pal);
}

// Defaulted here, where Ui::OperationView is complete, as unique_ptr needs to delete it.
SKOperationViewController::~SKOperationViewController() = default;

QLabel *SKOperationViewController::operationImageView() const { return ui_->operationImageView; }
QLabel *SKOperationViewController::operationTextField() const { return ui_->operationTextField; }
QLabel *SKOperationViewController::elapsedTimeField() const { return ui_->elapsedTimeField; }

void SKOperationViewController::setOperationImage(const QImage &image) {
    // Fits the image without distortion: 256 x 128 becomes 128 x 64, and a smaller image is
    // enlarged.
    ui_->operationImageView->setPixmap(QPixmap::fromImage(
        image.scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void SKOperationViewController::setElapsedTime(const QString &text) {
    ui_->elapsedTimeField->setText(text);
}
