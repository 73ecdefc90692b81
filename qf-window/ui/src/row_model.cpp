/*
 * Copies one model row into a map keyed by role name; a row out of range gives an empty map.
 */
#include "qf/installer/gui/row_model.hpp"

namespace qf::installer::gui {

QVariantMap RowModelBase::get(int row) const {
    QVariantMap out;
    if (row < 0 || row >= rowCount()) return out;
    const auto roles = roleNames();
    for (auto it = roles.begin(); it != roles.end(); ++it) out.insert(QString::fromUtf8(it.value()), data(index(row), it.key()));
    return out;
}

}  // namespace qf::installer::gui
