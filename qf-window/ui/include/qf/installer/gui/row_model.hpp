#pragma once

// The list model behind each model property: a copy of the state's rows,
// kept in step with every change the state announces, so views keep their
// delegates across appends, removals and rewritten rows.

#include <QAbstractListModel>
#include <QVariantMap>

#include <deque>
#include <vector>

#include "qf/installer/gui/images.hpp"
#include "qf/installer/gui/state_base.hpp"

namespace qf::installer::gui {

// Roles and cells of a row record; generated from the interface table.
template <class Row>
struct RowTraits;

// What QML sees of every row model: its row count and rows by position.
class RowModelBase : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using QAbstractListModel::QAbstractListModel;

    int count() const { return rowCount(); }
    // The row's fields by role name; empty for a row that does not exist.
    Q_INVOKABLE QVariantMap get(int row) const;

signals:
    void countChanged();
};

template <class Row>
class RowModel : public RowModelBase {
public:
    RowModel(ImageStore& images, QObject* parent = nullptr) : RowModelBase(parent), images_(images) {}
    ~RowModel() override {
        for (auto& e : entries_) delete e.nested;
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(entries_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
        const auto& cells = cells_of(entries_[static_cast<std::size_t>(index.row())]);
        const int field = role - Qt::UserRole;
        if (field < 0 || field >= cells.size()) return {};
        return cells[field];
    }

    QHash<int, QByteArray> roleNames() const override { return RowTraits<Row>::roles(); }

    // Follows one change of the state's rows (which already hold it).
    void sync(const Change& change, const std::vector<Row>& rows) {
        switch (change.kind) {
        case ChangeKind::Value:
        case ChangeKind::Reset:
            beginResetModel();
            clear();
            for (const auto& row : rows) entries_.push_back(make(row));
            endResetModel();
            break;
        case ChangeKind::Insert: {
            if (change.count == 0) return;
            beginInsertRows({}, static_cast<int>(change.first), static_cast<int>(change.first + change.count - 1));
            const std::size_t end = std::min(change.first + change.count, rows.size());
            if (change.first == entries_.size()) {
                // Appended rows (a log's new lines) go straight in.
                for (std::size_t i = change.first; i < end; ++i) entries_.push_back(make(rows[i]));
            } else {
                std::vector<Entry> made;
                for (std::size_t i = change.first; i < end; ++i) made.push_back(make(rows[i]));
                entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(change.first),
                                std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
            }
            endInsertRows();
            break;
        }
        case ChangeKind::Remove:
            remove(change.first, change.count);
            return;
        case ChangeKind::Update:
            if (change.first < entries_.size() && change.first < rows.size()) rewrite(change.first, rows[change.first]);
            return;
        }
        emit countChanged();
    }

    // Makes the rows equal to `rows`: when the old rows, less some at the
    // front, start the new ones, appends the new tail and then drops those
    // (a trimmed log keeps its delegates, and never looks shorter than it
    // ends up, which would pull a reader's view down to its end); otherwise
    // rewrites rows in place when the length stays, or replaces them all.
    void follow(const std::vector<Row>& rows) {
        std::size_t k = 0;
        for (; k < entries_.size(); ++k) {
            const std::size_t kept = entries_.size() - k;
            if (kept > rows.size()) continue;
            bool same = true;
            for (std::size_t j = 0; j < kept && same; ++j) same = entries_[k + j].row == rows[j];
            if (same) break;
        }
        if (k == entries_.size() && rows.size() == entries_.size()) {
            for (std::size_t i = 0; i < rows.size(); ++i) rewrite(i, rows[i]);
            return;
        }
        const std::size_t kept = entries_.size() - k;
        if (rows.size() > kept) {
            const std::size_t end = entries_.size();
            beginInsertRows({}, static_cast<int>(end), static_cast<int>(end + rows.size() - kept - 1));
            for (std::size_t i = kept; i < rows.size(); ++i) entries_.push_back(make(rows[i]));
            endInsertRows();
            emit countChanged();
        }
        remove(0, k);
    }

private:
    // A row's cells are made when a view first asks for them: of a long
    // list only the rows on screen are ever converted. Rows that own a
    // nested model make theirs at once.
    struct Entry {
        Row row;
        mutable QVariantList cells;
        mutable bool made = false;
        QObject* nested = nullptr;  // the nested rows' model, a child of this one
    };

    static constexpr bool kHasNested = requires { typename RowTraits<Row>::Nested; };

    const QVariantList& cells_of(const Entry& e) const {
        if (!e.made) {
            e.cells = RowTraits<Row>::cells(e.row, images_);
            e.made = true;
        }
        return e.cells;
    }

    Entry make(const Row& row) {
        Entry e{row, {}, false, nullptr};
        if constexpr (kHasNested) {
            e.cells = RowTraits<Row>::cells(row, images_);
            e.made = true;
            auto* nested = new RowModel<typename RowTraits<Row>::Nested>(images_, this);
            nested->follow(RowTraits<Row>::nested(row));
            e.nested = nested;
            e.cells[RowTraits<Row>::kNestedField] = QVariant::fromValue<QObject*>(nested);
        }
        return e;
    }

    void rewrite(std::size_t i, const Row& row) {
        Entry& e = entries_[i];
        if (e.row == row) return;
        if constexpr (kHasNested) {
            QVariantList cells = RowTraits<Row>::cells(row, images_);
            static_cast<RowModel<typename RowTraits<Row>::Nested>*>(e.nested)->follow(RowTraits<Row>::nested(row));
            cells[RowTraits<Row>::kNestedField] = QVariant::fromValue<QObject*>(e.nested);
            e.cells = std::move(cells);
        } else {
            e.cells.clear();
            e.made = false;
        }
        e.row = row;
        const QModelIndex at = index(static_cast<int>(i));
        emit dataChanged(at, at);
    }

    void remove(std::size_t first, std::size_t count) {
        if (count == 0 || first >= entries_.size()) return;
        count = std::min(count, entries_.size() - first);
        beginRemoveRows({}, static_cast<int>(first), static_cast<int>(first + count - 1));
        for (std::size_t i = first; i < first + count; ++i) delete entries_[i].nested;
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(first),
                       entries_.begin() + static_cast<std::ptrdiff_t>(first + count));
        endRemoveRows();
        emit countChanged();
    }

    void clear() {
        for (auto& e : entries_) delete e.nested;
        entries_.clear();
    }

    ImageStore& images_;
    // A deque: rows trimmed from the front leave without moving the rest.
    std::deque<Entry> entries_;
};

}  // namespace qf::installer::gui
