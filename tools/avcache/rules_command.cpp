// `avcache rules check|eval`: what the loader keeps of a rule document, and
// how each rule and list entry answers for one file, through the library's
// own rule set.
#include <cstring>
#include <iostream>
#include <memory>

#include "commands.h"
#include "rule_document_check.h"
#include "rules/uqantihbruleimpl.h"
#include "scan_file.h"
#include "scan_report.h"
#include "text.h"

namespace avcache {
namespace {

struct LoadedRules {
  DocumentReport report;
  UQ::UQAntiHBRuleImpl rules;
};

// Loads the document both ways and insists that the checker and the loader
// agree on what was kept.
std::unique_ptr<LoadedRules> Load(const std::string& path) {
  bool isContainer = false;
  const std::string text = RuleDocumentText(path, &isContainer);
  auto loaded = std::make_unique<LoadedRules>();
  loaded->report = CheckRuleDocument(text);
  const std::string error = DocumentError(path, loaded->report);
  if (!error.empty()) throw ToolError(error, kExitFailedCheck);
  LoadableRuleFile file(path, isContainer, text);
  if (!loaded->rules.LoadRules(LibraryPathForm(file.path())).ok())
    throw ToolError(path + ": the library could not load the rule file", kExitFailedCheck);
  const DocumentReport& r = loaded->report;
  if (r.Kept("Rule").size() != loaded->rules.rules().size() ||
      r.Kept("Black").size() != loaded->rules.md5Lists().blackCount() ||
      r.Kept("White").size() != loaded->rules.md5Lists().whiteCount()) {
    throw ToolError(path + ": the checker and the library's loader disagree on what this document holds");
  }
  return loaded;
}

// Notes name what loads but does not do what it seems to (an identifier
// without a binding is passed over, so "a && !typo" holds wherever a does;
// a misspelled section is not read); --strict, for a producer's checks,
// makes each of them an error.
int RunCheck(const std::string& path, bool strict) {
  const std::unique_ptr<LoadedRules> loaded = Load(path);
  const char* const kind = strict ? "error" : "note";
  size_t notes = 0;
  for (const DocumentNote& note : loaded->report.notes) {
    std::cout << path << ":" << note.line << ": " << kind << ": " << note.text << "\n";
    ++notes;
  }
  size_t counts[3] = {};
  for (const ItemReport& item : loaded->report.items) {
    std::cout << ItemLine(path, item) << "\n";
    for (const DocumentNote& note : item.notes)
      std::cout << path << ":" << note.line << ":   " << kind << ": " << note.text << "\n";
    notes += item.notes.size();
    counts[item.status]++;
  }
  std::cout << "kept " << loaded->rules.rules().size() << " rules, " << loaded->rules.md5Lists().blackCount()
            << " black and " << loaded->rules.md5Lists().whiteCount() << " white MD5 entries; rejected "
            << counts[ItemReport::kRejected] << ", skipped " << counts[ItemReport::kSkipped] << "; " << notes
            << (strict       ? (notes == 1 ? " error (--strict)" : " errors (--strict)")
                : notes == 1 ? " note"
                             : " notes")
            << "\n";
  return counts[ItemReport::kRejected] > 0 || (strict && notes > 0) ? kExitFailedCheck : kExitOk;
}

// Each FilePath test of the rule's bindings with the text it looks for in
// the lower-cased path, %NAME% references expanded as the matcher expands
// them; a binding that a later one of the same alias replaces is shown too.
void PrintPathTests(const UQ::RuleRecord& rule) {
  for (const std::u16string& func : rule.funcs) {
    const std::vector<std::string> pieces = BindingPieces(ToUtf8(func));
    if (pieces.size() < 2 || ToLowerAscii(pieces[1]) != "filepath") continue;
    for (size_t i = 2; i < pieces.size(); ++i) {
      const std::string wanted = ToUtf8(UQ::UQAntiHBRuleImpl::PathTestText(ToUtf16(pieces[i])));
      std::cout << "  path:   " << pieces[0] << " \"" << pieces[i] << "\" "
                << (wanted.empty() ? std::string("is passed over (empty)") : "looks for \"" + wanted + "\"")
                << "\n";
    }
  }
}

struct EvalOptions {
  std::string file, name, path, md5;
  std::vector<std::string> signers;
  bool msSigned = false;
};

std::string VerdictText(const UQ::MatchResult& v) {
  std::string text = CategoryName(v.category);
  if (IsBlack(v)) {
    text += " level " + std::to_string(v.level);
    const std::string name = FieldText(v.name, sizeof v.name);
    if (!name.empty()) text += " \"" + name + "\"";
  }
  return text;
}

int RunEval(const EvalOptions& o) {
  uint8_t digest[16] = {};  // arguments first: a usage error whatever the file holds
  if (!o.md5.empty() && !ParseHex(o.md5, digest, sizeof digest)) throw ToolError("--md5 needs 32 hex digits");
  const std::unique_ptr<LoadedRules> loaded = Load(o.file);
  std::vector<std::u16string> signers;
  for (const std::string& s : o.signers) signers.push_back(ToUtf16(s));
  // A path given with "/" is a POSIX path: the library's form, as a POSIX
  // host hands it in, has "\" (a Windows path is that form already).
  ScanFile file(digest, ToUtf16(o.name), LibraryPathForm(o.path), signers, o.msSigned);

  std::string decidedBy;
  UQ::MatchResult verdict{};
  if (!o.md5.empty() && loaded->rules.MatchMd5(&file, &verdict)) {
    // The loaded set keeps digests only; the checker's kept items name the
    // list entries in document order, as the loader read them.
    const std::string wanted = ToLowerAscii(o.md5);
    auto same = [&wanted](const ItemReport* item) { return ToLowerAscii(item->md5) == wanted; };
    for (const ItemReport* item : loaded->report.Kept("Black")) {
      if (decidedBy.empty() && same(item))
        decidedBy =
            "MD5 black list, item " + std::to_string(item->index) + " at line " + std::to_string(item->line);
    }
    for (const ItemReport* item : loaded->report.Kept("White")) {
      if (decidedBy.empty() && same(item))
        decidedBy =
            "MD5 white list, item " + std::to_string(item->index) + " at line " + std::to_string(item->line);
    }
    std::cout << "MD5 " << ToLowerAscii(o.md5) << ": " << VerdictText(verdict) << " from the " << decidedBy
              << "\n";
  } else if (!o.md5.empty()) {
    std::cout << "MD5 " << ToLowerAscii(o.md5) << ": on neither list\n";
  }

  std::vector<UQ::UQAntiHBRuleImpl::RuleOutcome> outcomes;
  if (!loaded->rules.ExplainRules(&file, &outcomes).ok())
    throw ToolError("out of memory evaluating the rules");
  const auto kept = loaded->report.Kept("Rule");
  const auto& rules = loaded->rules.rules();
  bool ruleDecided = false;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const UQ::RuleRecord& rule = rules[i];
    const UQ::UQAntiHBRuleImpl::RuleOutcome& outcome = outcomes[i];
    UQ::MatchResult ruleVerdict{};
    UQ::UQAntiHBRuleImpl::ConvertVerdict(rule.sec, rule.dan, rule.rsk, rule.name, &ruleVerdict);
    std::cout << "rule " << kept[i]->index << " (line " << kept[i]->line << "), " << VerdictText(ruleVerdict)
              << "\n"
              << "  exp:    " << ToUtf8(rule.exp) << "\n";
    PrintPathTests(rule);
    std::cout << "  trace:  " << ToUtf8(outcome.trace) << "\n"
              << "  result: "
              << (outcome.holds ? "holds"
                  : outcome.ok  ? "does not hold"
                                : "cannot be evaluated");
    if (outcome.holds && !ruleDecided && decidedBy.empty()) {
      ruleDecided = true;
      decidedBy = "rule " + std::to_string(kept[i]->index) + " at line " + std::to_string(kept[i]->line);
      verdict = ruleVerdict;
      std::cout << " (decides)";
    } else if (outcome.holds) {
      std::cout << " (an earlier answer decides)";
    }
    std::cout << "\n";
  }
  if (decidedBy.empty()) {
    std::cout << "decided by: nothing; no list or rule matched (a scanner stores white)\n";
    return kExitOk;
  }
  std::cout << "decided by: " << decidedBy << ": " << VerdictText(verdict) << "\n";
  return IsBlack(verdict) ? kExitFailedCheck : kExitOk;
}

}  // namespace

void AddRulesCommand(CLI::App& app, int* exitCode) {
  CLI::App* rules =
      app.add_subcommand("rules", "Check a rule document and explain how it answers for a file");
  rules->require_subcommand(1);
  rules->footer("Each subcommand's help states its exit codes.");
  auto path = std::make_shared<std::string>();
  auto strict = std::make_shared<bool>(false);
  CLI::App* check =
      rules->add_subcommand("check", "Every item with what the loader keeps, rejects or skips, and why");
  check->add_option("file", *path, "BC01.data or the plain XML document")->required();
  check->add_flag("--strict", *strict,
                  "Notes are errors: exit 1 when there is any (for a producer's checks)");
  check->footer(
      "Notes name what loads but does not work as it seems: an identifier without a binding, a binding\n"
      "the matcher ignores, a section name the loader does not read, an element other than Item read as\n"
      "an item, an MD5 that is not hexadecimal, a level outside the verdict table, an MD5 or a rule that\n"
      "repeats an earlier one, an empty rule set.\n"
      "Exit codes: 0 every item kept or skipped; 1 an item rejected, XML that does not parse, or (with\n"
      "--strict) a note; 2 the file missing or unreadable, or a usage error.");
  check->callback([path, strict, exitCode] { *exitCode = RunCheck(*path, *strict); });

  auto o = std::make_shared<EvalOptions>();
  CLI::App* eval =
      rules->add_subcommand("eval", "Each rule's result and trace for one described file, and what decided");
  eval->add_option("file", o->file, "BC01.data or the plain XML document")->required();
  eval->add_option("--name", o->name, "The file's name, as GetFileName reports it");
  eval->add_option(
      "--path", o->path,
      "The file's full path, as GetFilePath reports it (e.g. c:\\temp\\a.exe); \"/\" becomes \"\\\" "
      "as a POSIX host writes it");
  eval->add_option("--signer", o->signers, "A signer the file is signed by (repeatable)");
  eval->add_flag("--ms-signed", o->msSigned, "The file is MS-signed");
  eval->add_option("--md5", o->md5, "The file's MD5, to consult the MD5 lists first, as a scanner does");
  eval->footer(
      "Exit codes: 0 the answer is not black; 1 a black verdict decided, or the document does not\n"
      "load; 2 the file missing or unreadable, or a usage error.");
  eval->callback([o, exitCode] { *exitCode = RunEval(*o); });
}

}  // namespace avcache
