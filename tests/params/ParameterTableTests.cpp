/*
 * Checks that the parameter table and the engine's Settings record fit together. Each table row
 * may point at one member of Settings, and the two helpers use that pointer to change the member
 * or to find its offset. The tests then prove that no member is fed twice, that equality notices
 * each fed member, and that ids and defaults are consistent.
 */
#include "ParameterTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>

namespace
{
using mirl::Settings;
using mirl::params::table;

// The same settings with one parameter's field moved off its construction value.
Settings withFieldMoved(const mirl::params::Field& field)
{
    // At most one of the three member pointers is followed. A float moves by the smallest possible
    // step, so a comparison with a tolerance would be caught.
    Settings s;
    if (field.real != nullptr)
        s.*field.real = std::nextafter(s.*field.real, 1000.0f);
    else if (field.whole != nullptr)
        s.*field.whole += 1;
    else if (field.flag != nullptr)
        s.*field.flag = !(s.*field.flag);
    return s;
}

// Where in the record a parameter's field lies, or -1 for a parameter the engine does not read.
std::ptrdiff_t offsetOf(const mirl::params::Field& field)
{
    static const Settings record;
    const auto* base = reinterpret_cast<const char*>(&record);
    if (field.real != nullptr)
        return reinterpret_cast<const char*>(&(record.*field.real)) - base;
    if (field.whole != nullptr)
        return reinterpret_cast<const char*>(&(record.*field.whole)) - base;
    if (field.flag != nullptr)
        return reinterpret_cast<const char*>(&(record.*field.flag)) - base;
    // Real offsets start at 0, so -1 can't be mistaken for one.
    return -1;
}

TEST(ParameterTable, EverySettingsFieldAParameterFeedsIsComparedAndFedByOneParameterOnly)
{
    std::set<std::ptrdiff_t> fields;
    for (const auto& p : table)
    {
        SCOPED_TRACE(p.id);
        const auto offset = offsetOf(p.field);
        if (offset < 0)
            continue;
        EXPECT_TRUE(fields.insert(offset).second) << "two parameters feed one field";
        const Settings moved = withFieldMoved(p.field);
        EXPECT_FALSE(moved == Settings{}) << "the comparison misses the field";
        EXPECT_TRUE(moved != Settings{});
    }
    // Together with the unique offsets above, equal counts mean that fields() lists as many
    // members as the parameters feed.
    EXPECT_EQ(fields.size(), std::tuple_size_v<decltype(Settings{}.fields())>)
        << "the comparison lists a field no parameter feeds, or misses one";
}

TEST(ParameterTable, IdsAreUniqueAndEveryDefaultLiesInItsRange)
{
    std::set<std::string_view> ids;
    for (const auto& p : table)
    {
        SCOPED_TRACE(p.id);
        EXPECT_TRUE(ids.insert(p.id).second);
        EXPECT_LE(p.minimum, p.defaultValue);
        EXPECT_LE(p.defaultValue, p.maximum);
        // Needs p to be a reference into the table, since its address gives the index.
        EXPECT_EQ(mirl::params::indexOf(p.id), static_cast<int>(&p - table));
    }
}
} // namespace
