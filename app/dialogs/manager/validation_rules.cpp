/*
 * Holds the checks behind the validation rules and the two rule lists built from them. Each check
 * looks at the whole value anew and keeps no state between calls.
 */
#include "dialogs/manager/validation_rules.h"

#include <QRegularExpression>

namespace zr {

namespace {
// Continues after the inserted text, so a replacement that contains the searched text cannot loop
// forever. The searched text must not be empty.
std::string replaceAll(std::string s, const std::string& what, const std::string& with) {
  for (size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += with.size()) s.replace(at, what.size(), with);
  return s;
}
}  // namespace

// The numbers go in after translation, so a translated text has to keep both placeholders.
std::string LengthRangeValidationRule::name(const Translator& translate) const {
  std::string s = translate("length %min% to %max%");
  s = replaceAll(s, "%min%", std::to_string(min_));
  return replaceAll(s, "%max%", std::to_string(max_));
}

// An empty value fails whatever the pattern allows, and so does a pattern that does not compile.
bool RegexValidationRule::validate(const QString& value) const {
  if (value.isEmpty()) return false;
  const QRegularExpression re(QString::fromStdString(pattern_));
  return re.isValid() && re.match(value).hasMatch();
}

// A character must also differ from its lowercase form, so "7" or "-" does not count.
bool UppercaseValidationRule::validate(const QString& value) const {
  for (char32_t c : value.toUcs4())
    if (QChar::toUpper(c) == c && QChar::toLower(c) != c) return true;
  return false;
}

bool LowercaseValidationRule::validate(const QString& value) const {
  for (char32_t c : value.toUcs4())
    if (QChar::toLower(c) == c && QChar::toUpper(c) != c) return true;
  return false;
}

// Accepts ASCII digits only.
bool DigitValidationRule::validate(const QString& value) const {
  for (QChar c : value)
    if (c >= '0' && c <= '9') return true;
  return false;
}

ValidationRules changeIdRules() {
  return {std::make_shared<RegexValidationRule>("starts with a letter", "^[a-zA-Z]"),
          std::make_shared<LengthRangeValidationRule>(6, 16),
          std::make_shared<RegexValidationRule>("allowed characters", R"(^[\w-]*$)")};
}

ValidationRules setPasswordRules() {
  return {std::make_shared<DigitValidationRule>(), std::make_shared<UppercaseValidationRule>(),
          std::make_shared<LowercaseValidationRule>(), std::make_shared<MinCharactersValidationRule>(8)};
}

}  // namespace zr
