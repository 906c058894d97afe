/*
 * Declares one interface for checking a typed value and naming the check, with a class for each
 * kind of rule. A caller holds the rules as shared pointers, asks each for its name through a
 * Translator and runs validate on the current text. Rules get their limits or patterns at
 * construction and both calls are const, so one rule can serve repeated checks.
 */
#pragma once
// Rules that the change-ID and set-password dialogs show as passed or failed labels.

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zr {

using Translator = std::function<std::string(const std::string& key)>;

class ValidationRule {
public:
  // Virtual because rules are held and destroyed through pointers to this base.
  virtual ~ValidationRule() = default;
  // Passes a fixed key to the translator and returns the text to show.
  virtual std::string name(const Translator& translate) const = 0;
  // Lengths count UTF-16 code units.
  virtual bool validate(const QString& value) const = 0;
};

class LengthRangeValidationRule : public ValidationRule {
public:
  LengthRangeValidationRule(int min, int max) : min_(min), max_(max) {}
  std::string name(const Translator& translate) const override;
  // Both ends are inclusive: with 6 and 16, lengths 6 and 16 pass while 5 and 17 fail.
  bool validate(const QString& value) const override { return value.size() >= min_ && value.size() <= max_; }

private:
  int min_, max_;
};

class RegexValidationRule : public ValidationRule {
public:
  RegexValidationRule(std::string name, std::string pattern) : name_(std::move(name)), pattern_(std::move(pattern)) {}
  std::string name(const Translator& translate) const override { return translate(name_); }
  bool validate(const QString& value) const override;

private:
  // The first is a translation key, not a finished text; the pattern is compiled on each validate
  // call.
  std::string name_, pattern_;
};

class UppercaseValidationRule : public ValidationRule {
public:
  std::string name(const Translator& translate) const override { return translate("uppercase"); }
  bool validate(const QString& value) const override;
};

class LowercaseValidationRule : public ValidationRule {
public:
  std::string name(const Translator& translate) const override { return translate("lowercase"); }
  bool validate(const QString& value) const override;
};

class DigitValidationRule : public ValidationRule {
public:
  std::string name(const Translator& translate) const override { return translate("digit"); }
  bool validate(const QString& value) const override;
};

class MinCharactersValidationRule : public ValidationRule {
public:
  explicit MinCharactersValidationRule(int n) : n_(n) {}
  // The limit is part of the key, so each limit needs its own translation: 8 looks up "length>=8".
  std::string name(const Translator& translate) const override { return translate("length>=" + std::to_string(n_)); }
  bool validate(const QString& value) const override { return value.size() >= n_; }

private:
  int n_;
};

using ValidationRules = std::vector<std::shared_ptr<ValidationRule>>;
// The rules of the change-ID dialog and of the set-password dialog, in their order.
ValidationRules changeIdRules();
ValidationRules setPasswordRules();

}  // namespace zr
