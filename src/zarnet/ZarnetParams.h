#pragma once
// The filter engine's 21 settings. Every full-engine call receives one plain
// value per entry, in this order; readers take their value at a fixed index.

#include "core/ParamSpec.h"
#include "zarnet/ZarnetChoices.h"

#include <vector>

namespace fxp
{

enum Index : int
{
    FREQ = 0,
    RES,
    DRIVE,
    DEPTH,
    RATE,
    AMOUNT,
    MIX,
    OUT,
    TEMPO,
    PHASE,
    SENS,
    ATTACK,
    RELEASE,
    CIRCUIT,
    TYPE,
    SLOPE,
    SHAPE,
    DIV,
    SYNC,
    KEY,
    BYPASS,
    COUNT
};

/** A fresh copy of the settings list. */
std::vector<bm::ParamSpec> list();

}  // namespace fxp
