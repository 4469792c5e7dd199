// The optional columns of the results tables: a registry of columns the
// user may show or hide, shared by every table that shows catalog items, so
// that showing one from any table's header shows it in all of them. Which
// columns are shown lasts for the run.
#pragma once

#include "gui/results/tree/cat_item.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <unordered_map>
#include <vector>

class TableColumnMgr : public QObject {
    Q_OBJECT

  public:
    struct Column {
        QString ident;
        QString title;
        QString desc;  // the header menu's tooltip
        bool show = false;
    };

    explicit TableColumnMgr(QString name, QObject *parent = nullptr)
        : QObject(parent), name_(std::move(name)) {}
    const QString &name() const { return name_; }

    // Registers a column; an identifier registered already keeps its first
    // registration. Tables are told in both cases.
    void addOptionalColumnWithIdent(const QString &ident, const QString &title, const QString &desc,
                                    bool show);
    // The twelve optional columns of the catalog items, all hidden.
    void addCatItemColumns();
    // In registration order (the header menu's order).
    const std::vector<Column> &columns() const { return cols_; }
    const Column *column(const QString &ident) const;
    bool isShown(const QString &ident) const;
    // From the header menu of any managed table.
    void setShown(const QString &ident, bool show);
    // False for an unregistered identifier or when the item gives no value;
    // value is then untouched.
    bool getValueForIdent(const QString &ident, const CatItem &item, QVariant *value) const;
    // A new column's minimum width: 1.1 times its title's drawn width.
    static int minimumWidthForTitleWidth(int titleWidth);

  signals:
    // Every managed table makes its optional columns match the registry.
    void columnsChanged();

  private:
    QString name_;
    std::vector<Column> cols_;
    std::unordered_map<QString, size_t> index_;
};
