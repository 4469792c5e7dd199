// The rows of the home-folder step: one per candidate folder, then "Other…"
// when there is at least one candidate. Columns: the name (icon and display
// name) and the path.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QList>
#include <QString>

struct HomeDirectoryChoice {
    QString path;
    QString displayName;
    QIcon icon;
};

class HomeFolderChoicesModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    enum Column { NameColumn = 0, PathColumn = 1 };

    explicit HomeFolderChoicesModel(QObject *parent = nullptr);

    void setPaths(const QStringList &paths);
    // Appends a choice (its name and icon from the file system).
    void addPath(const QString &path);
    const QList<HomeDirectoryChoice> &choices() const { return choices_; }
    // The "Other…" row, -1 when there is none.
    int otherRow() const { return choices_.isEmpty() ? -1 : int(choices_.size()); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    static HomeDirectoryChoice choiceFor(const QString &path);
    QList<HomeDirectoryChoice> choices_;
    QIcon otherIcon_;
};
