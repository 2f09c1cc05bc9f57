#pragma once
// The StateStore tags of the components' state types, in one place so that no two share a number.

namespace components {

enum ComponentStateTag : int {
    kInputStateTag = 1701,
    kMeasureCacheTag = 1702,
    kMouseAreaStateTag = 1703,
    kPieAnimStateTag = 1704,
};

}  // namespace components
