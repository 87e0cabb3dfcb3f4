/*
 * Builds, copies and destroys the progress record; the constructor takes its strings by value and
 * moves them into the members, which spares a second copy of each text.
 */
#include "ProgressResult.h"

#include <utility>

ProgressResult::ProgressResult(int inPercentage, std::string inCurPayload, std::string inErrorName,
                               std::string inBlockProcList, std::string inWarnProcList)
    : percentage(inPercentage),
      curPayload(std::move(inCurPayload)),
      errorName(std::move(inErrorName)),
      blockProcList(std::move(inBlockProcList)),
      warnProcList(std::move(inWarnProcList)) {}

ProgressResult::ProgressResult(const ProgressResult& other) = default;

ProgressResult::~ProgressResult() = default;
