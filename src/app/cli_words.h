// The words of a command line as velmora-cli's option grammar reads them
// (cli_grammar.h: the conversion's, the machine commands' and material-test's):
// a word of two or more characters that starts with "-" is an option; any
// other word ("-" alone included) and every word after "--" is an operand;
// "--" itself is neither. An option's value may be the word after it, taken
// as it is (it may start with "-").
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velmora_cli {

class CommandWords {
 public:
  // The words of `args` from index `first` on; `args` must outlive this.
  CommandWords(const std::vector<std::string>& args, std::size_t first) : args_(args), next_(first) {}

  // The next option, the operands before it set aside; null when no option is left.
  const std::string* NextOption() {
    while (next_ < args_.size()) {
      const std::string& word = args_[next_++];
      if (optionsEnded_ || word.size() < 2 || word[0] != '-')
        operands_.push_back(word);
      else if (word == "--")
        optionsEnded_ = true;
      else
        return &word;
    }
    return nullptr;
  }

  // The word after the last option, taken as its value; null when there is none.
  const std::string* NextValue() { return next_ < args_.size() ? &args_[next_++] : nullptr; }

  // The operands set aside so far: all of them once NextOption has returned null.
  const std::vector<std::string>& Operands() const { return operands_; }

 private:
  const std::vector<std::string>& args_;
  std::size_t next_;
  bool optionsEnded_ = false;
  std::vector<std::string> operands_;
};

}  // namespace velmora_cli
