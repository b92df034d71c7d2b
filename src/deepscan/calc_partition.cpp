/*
 * Defines the area interface's virtual destructor out of line, once.
 */
#include "deepscan/calc_partition.h"

namespace fatsift {

ICalcPartition::~ICalcPartition() = default;

}  // namespace fatsift
