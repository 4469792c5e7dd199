// The Find panel ("Find"): rows of criteria of three kinds and the choice to
// search only the selected folders. Search stores the criteria under
// "SKFindCriteria" and posts them, after the current event, as
// findFilesCommand ("SKFindFilesCommandNotification"); Clear posts
// clearFindResults ("SKClearFindResultsNotif") at once.
#pragma once

#include "gui/results/find/find_models.h"

#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QLineEdit;
class SKFindView;
class Ui_Find;

class SKFindController : public QWidget {
    Q_OBJECT
  public:
    // Whether Shift is held (Qt's modifier test unless a test sets one).
    static void setShiftTest(std::function<bool()> test);
    // The beep of a refused action (the application's beep by default).
    static void setBeep(std::function<void()> beep);

    // The one panel, made and centred on first use.
    static SKFindController *sharedFind();
    // A panel of its own, restored from the settings store.
    explicit SKFindController(QWidget *parent = nullptr);
    ~SKFindController() override;

    void doFind(int32_t set);
    int32_t searchSet() const { return set_; }
    void enableClearButton(bool on);

    static QVariantMap searchCriteria();
    QVariantMap modelsAsDictionary() const;
    QVariantMap criteriaDictionary() const;
    int countFindterms() const { return int(rows_.size()); }
    std::vector<SKFindView *> panelsOfKind(const std::vector<int> &kinds) const;
    // Every row, top to bottom.
    const std::vector<SKFindView *> &rows() const { return rows_; }

    SKFindView *addCriteria(int kind);
    SKFindView *addCriteriaView(int kind, SKFindView *after);
    void addCriteriaPanel(int kind, SKFindView *view, SKFindView *after);
    SKFindView *replaceView(SKFindView *view, int kind);
    void removeFindItem(SKFindView *view);
    void resizePanel(SKFindView *view, int deltaY);
    void linkTextFields(const std::vector<int> &kinds);
    // The field Tab leads to from a row's field (null: none).
    QLineEdit *nextKeyView(QLineEdit *field) const;

    void searchButtonAction();
    void clearButtonAction();
    void plusButtonAction(SKFindView *row);
    void minusButtonAction(SKFindView *row);
    void findTypeAction(SKFindView *row, int index);

    Ui_Find *form() const { return ui_.get(); }

  signals:
    void findFilesCommand(const QVariantMap &criteria);
    void clearFindResults();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void setupSearchCriteria(const QVariant &stored);
    void focusField(SKFindView *row);

    std::unique_ptr<Ui_Find> ui_;
    int32_t set_ = 0;
    std::vector<SKFindView *> rows_;
    std::map<int, std::vector<SKFindView *>> panels_;
    std::map<QLineEdit *, QLineEdit *> next_;
};
