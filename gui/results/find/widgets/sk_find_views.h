// The Find panel's rows: one view per row over its model ("SKFindName",
// "SKFindSize", "SKFindDate"). Every change goes straight into the model.
#pragma once

#include "gui/results/find/find_models.h"

#include <QWidget>

#include <memory>

class QComboBox;
class QLineEdit;
class SKFindController;
class Ui_SKFindName;
class Ui_SKFindSize;
class Ui_SKFindDate;

class SKFindView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kTagBase = 10000;
    ~SKFindView() override;
    // A view of the model's kind (the view owns it); null for another kind.
    static SKFindView *make(std::unique_ptr<SKFindModel> model, SKFindController *delegate);

    int tag() const { return model_->searchKind() + kTagBase; }
    void setTag(int tag) { model_->setKind(tag - kTagBase); }
    int kind() const { return model_->searchKind(); }
    SKFindModel *model() const { return model_.get(); }
    SKFindController *delegate() const { return delegate_; }
    void setDelegate(SKFindController *d) { delegate_ = d; }
    QComboBox *findTypePopup() const { return type_popup_; }
    // The row's text field; null for a date row.
    virtual QLineEdit *findStringField() const { return nullptr; }
    virtual void finishViewSetup() {}
    virtual QWidget *minusButton() const = 0;
    virtual QWidget *plusButton() const = 0;

  protected:
    SKFindView(std::unique_ptr<SKFindModel> model, SKFindController *delegate);
    void connectCommon(QComboBox *typePopup, QWidget *minus, QWidget *plus);
    std::unique_ptr<SKFindModel> model_;
    SKFindController *delegate_;
    QComboBox *type_popup_ = nullptr;
};

class SKFindNameView : public SKFindView {
    Q_OBJECT
  public:
    SKFindNameView(std::unique_ptr<SKFindModel> model, SKFindController *delegate);
    ~SKFindNameView() override;
    QLineEdit *findStringField() const override;
    QComboBox *nameContainsPopup() const;
    QWidget *minusButton() const override;
    QWidget *plusButton() const override;

  private:
    SKFindNameModel *m() const { return static_cast<SKFindNameModel *>(model_.get()); }
    std::unique_ptr<Ui_SKFindName> ui_;
};

class SKFindSizeView : public SKFindView {
    Q_OBJECT
  public:
    SKFindSizeView(std::unique_ptr<SKFindModel> model, SKFindController *delegate);
    ~SKFindSizeView() override;
    QLineEdit *findStringField() const override;
    QComboBox *sizeMatchesPopup() const;
    QComboBox *sizeUnitsPopup() const;
    QWidget *minusButton() const override;
    QWidget *plusButton() const override;

  private:
    SKFindSizeModel *m() const { return static_cast<SKFindSizeModel *>(model_.get()); }
    std::unique_ptr<Ui_SKFindSize> ui_;
};

class SKFindDateView : public SKFindView {
    Q_OBJECT
  public:
    static constexpr int kOneLine = 36;
    static constexpr int kTwoLines = 72;
    SKFindDateView(std::unique_ptr<SKFindModel> model, SKFindController *delegate);
    ~SKFindDateView() override;
    void finishViewSetup() override;
    QWidget *minusButton() const override;
    QWidget *plusButton() const override;
    Ui_SKFindDate *form() const { return ui_.get(); }

    // Places year, month and day in the locale's order and shows the
    // controls the from/to choice asks for.
    void arrangeDateComponents();
    // 36 or 72 points as the choices ask; the delta goes to the panel.
    void resizePanel();
    void fromToAction(int index);
    void todayOrDateAction(int index);
    void monthPopupAction(int index);
    void month2PopupAction(int index);
    void yearChanged(bool second, int year);

  private:
    SKFindDateModel *m() const { return static_cast<SKFindDateModel *>(model_.get()); }
    void fillDays(bool second);
    bool twoLines() const;
    std::unique_ptr<Ui_SKFindDate> ui_;
    int left_x_ = 0, middle_x_ = 0, right_x_ = 0;
    bool arranging_ = false;
};
