/*
 * Compares two UTF-16 texts through ICU's case-folding comparison; a failure there counts as
 * unequal.
 */
#include "Platform/TextCase.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <limits>

namespace Platform {

bool EqualIgnoringCase(const UniString& left, const UniString& right) {
    const std::u16string& a = left.Units();
    const std::u16string& b = right.Units();
    const std::size_t longest = static_cast<std::size_t>(std::numeric_limits<int32_t>::max());
    // ICU takes lengths as int32_t, and a longer text would not survive the casts below.
    if (a.size() > longest || b.size() > longest) return false;
    UErrorCode status = U_ZERO_ERROR;
    int32_t order = u_strCaseCompare(a.data(), static_cast<int32_t>(a.size()), b.data(),
                                     static_cast<int32_t>(b.size()), U_FOLD_CASE_DEFAULT, &status);
    return U_SUCCESS(status) && order == 0;
}

}  // namespace Platform
