// The promotion's window: its title, the page's address as a link that
// opens in the user's browser, and the box that stops the promotion from
// showing again. Made for each promotion the model hands over; closing it
// tells the model whether the box was on.
#pragma once

#include "gui/shell/web/promotion.h"

#include <QWidget>

#include <memory>

namespace Ui {
class SKPromotionWindow;
}

class SKPromotionWindow : public QWidget {
    Q_OBJECT

  public:
    SKPromotionWindow(SKPromotion *promotion, const SKPromoPresentation &p,
                      QWidget *parent = nullptr);
    ~SKPromotionWindow() override;

    // Shows a window for every promotion of the model, sized within the
    // screen of parent (or the primary screen).
    static void attach(SKPromotion *promotion, QWidget *parent = nullptr);

    bool checkboxOn() const;

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    std::unique_ptr<Ui::SKPromotionWindow> ui_;
    SKPromotion *promotion_;
    QUrl page_;
    bool told_ = false;
};
