// All of the security primitives.
#pragma once

#include "secCipher.h"
#include "secCurve.h"
#include "secDh.h"
#include "secHash.h"
#include "secLadder.h"
#include "secRandom.h"
#include "secSign.h"
