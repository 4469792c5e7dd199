// The details panel's rows: the engine's counters (label and value) from the
// status block, values that are not 0 only, largest first. Refreshing asks
// the source again; a source that cannot answer leaves the rows as they are.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>

class VXDetailsModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    enum Column { LabelColumn = 0, ValueColumn = 1 };
    // Labels and values as texts; false when there is nothing to read.
    using Source = std::function<bool(QStringList *labels, QStringList *values)>;
    struct Row {
        QString label;
        double value = 0;
    };

    // The source defaults to the backend's status block.
    explicit VXDetailsModel(QObject *parent = nullptr);
    void setSource(Source source) { source_ = std::move(source); }

    bool refresh();
    void setRows(const QStringList &labels, const QStringList &values);
    const QVector<Row> &rows() const { return rows_; }
    // A value that reads as a number whose own text is the value; logged
    // as invalid otherwise.
    static std::optional<double> numberFromText(const QString &text);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

  private:
    Source source_;
    QVector<Row> rows_;
};
