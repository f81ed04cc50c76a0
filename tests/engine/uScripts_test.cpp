// Reading query script files: steps, their attributes and children, hidden
// steps, and files that cannot be read.

#include "engine/uScripts.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/uSQLHelp.h"
#include "foundation/ksKestrinLog.h"
#include "tests/hostdb/DataModuleTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

// Checks how a script file becomes a list of steps, and what is left in the script when the file
// cannot be used. One sample document feeds the tests: it is written to a temporary folder, loaded
// through TScript and compared field by field. The sample mixes valid entries with near misses,
// such as a type in the wrong case or a step nested too deep, so its exact layout and order decide
// the expected results. This GUID is spliced into the sample and compared again after loading.
constexpr const char* HelpGUID = "{6B1F9C2E-3D4A-4B5C-8D6E-7F8091A2B3C4}";

// The steps of a script laid out as tools write them: the step list below a
// wrapper, the children of a step below wrappers of their own.
const std::string FullScript = std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<Script ScriptName="Monthly audit">
  <Description>Runs the audit, then shows its outputs</Description>
  <Body>
    <ScriptSteps>
      <ScriptStep StepType="SetVariable" Visible="TRUE" QueryGUID="{11111111-2222-3333-4444-555555555555}"
                  QueryName="Audit" VariableName="Start" ShowComparator="True" Comparator="&gt;=">
        <Page><Title>Start date</Title></Page>
        <Prompt>Pick the &lt;b&gt;first&lt;/b&gt; day</Prompt>
        <Image2>calendar.gif</Image2>
        <Value1>#BLANK</Value1>
        <Value2>kept</Value2>
        <Help><GUID>)") + HelpGUID +
                               R"(</GUID></Help>
        <Copy><QueryGUID>{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}</QueryGUID><VariableName>From</VariableName>
              <CloseAfterCopy>true</CloseAfterCopy></Copy>
      </ScriptStep>
      <ScriptStep StepType="executequery" QueryName="Audit">
        <Title>Run it</Title>
        <Image2></Image2>
        <HTMLPrompt>%3Chtml%3E%3Cbody%3EA+page+100%25%3C%2Fbody%3E%3C%2Fhtml%3E</HTMLPrompt>
        <Help><GUID>not a guid</GUID></Help>
        <Copy><CloseAfterCopy>yes</CloseAfterCopy></Copy>
      </ScriptStep>
      <Group>
        <ScriptStep StepType="DisplayText" Visible="true"><Title>Nested too deep</Title></ScriptStep>
      </Group>
      <ScriptStep StepType="ViewQueryOutput" Visible="yes"/>
      <ScriptStep StepType="DisplayText" Visible="true"><Title>Done</Title></ScriptStep>
    </ScriptSteps>
  </Body>
  <ScriptSteps><ScriptStep StepType="CloseQuery" Visible="true"/></ScriptSteps>
</Script>
)";

} // namespace

// Matching is exact, with no trimming and no case folding. A text that matches nothing gives
// sstSetVariable instead of an error, so a caller cannot tell a misspelled type from a real
// SetVariable.
TEST(ScriptStepType, TextsInTheirExactCase) {
  const struct {
    const char* Text;
    TScriptStepType Expected;
  } cases[] = {
      {"SetVariable", sstSetVariable},
      {"ExecuteQuery", sstExecuteQuery},
      {"ViewQueryOutput", sstViewQueryOutput},
      {"OpenQuery", sstOpenQuery},
      {"CloseQuery", sstCloseQuery},
      {"SaveQuery", sstSaveQuery},
      {"DisplayText", sstDisplayText},
      {"displaytext", sstSetVariable},
      {"OPENQUERY", sstSetVariable},
      {" CloseQuery", sstSetVariable},
      {"", sstSetVariable},
      {"Unknown", sstSetVariable},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.Expected, ScriptStepTypeFromText(c.Text)) << c.Text;
}

// The step list is the first ScriptSteps at any depth; only its direct
// ScriptStep children are steps, and a step's children are found at any
// depth below it.
TEST(Script, LoadsTheStepsOfTheFirstStepList) {
  TTempDir tmp;
  WriteFileBytes(tmp.File("audit.kqs"), FullScript);
  TScript script;
  ASSERT_TRUE(script.LoadFromFile(tmp.File("audit.kqs")));
  EXPECT_EQ("Monthly audit", script.ScriptName);
  EXPECT_EQ("Runs the audit, then shows its outputs", script.Description);
  TScriptSteps& steps = script.GetSteps();
  // Four steps remain of the six in the sample: the one inside Group is not a direct child of the
  // list, and the CloseQuery step stands in a second list that is not read.
  ASSERT_EQ(4, steps.GetCount());

  const TScriptStep& first = *steps.GetItem(0);
  EXPECT_EQ(&steps, first.Steps);
  EXPECT_EQ(sstSetVariable, first.StepType);
  EXPECT_TRUE(first.Visible);
  EXPECT_EQ("{11111111-2222-3333-4444-555555555555}", first.QueryGUID);
  EXPECT_EQ("Audit", first.QueryName);
  EXPECT_EQ("Start", first.VariableName);
  EXPECT_TRUE(first.ShowComparator);
  // The file holds the escaped form of this text, so the value has to come back with its XML
  // entities decoded.
  EXPECT_EQ(">=", first.Comparator);
  // Title sits inside a Page wrapper here but directly below the step in the second one; both
  // places have to be found.
  EXPECT_EQ("Start date", first.Title);
  EXPECT_EQ("Pick the <b>first</b> day", first.Prompt);
  // The file gives a bare image name, and loading wraps it in a complete img tag. An empty Image2,
  // as in the second step, stays empty and gets no tag.
  EXPECT_EQ("<img src=\"\\Images\\calendar.gif\" hspace=\"5\">", first.Image2);
  EXPECT_EQ("", first.HTMLPrompt);
  // The marker is kept as written; loading does not turn it into an empty value.
  EXPECT_EQ("#BLANK", first.Value1);
  EXPECT_EQ("kept", first.Value2);
  // HasHelp has to be asked before GetHelp, because GetHelp creates the help object and would make
  // this true in any case.
  ASSERT_TRUE(first.HasHelp());
  EXPECT_EQ(HelpGUID, steps.GetItem(0)->GetHelp().GUID);
  EXPECT_EQ("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}", first.CopyQueryGUID);
  EXPECT_EQ("From", first.CopyVariableName);
  EXPECT_TRUE(first.CloseAfterCopy);
  EXPECT_FALSE(first.Done);

  // No Visible attribute: hidden. A type in another case is SetVariable.
  const TScriptStep& second = *steps.GetItem(1);
  EXPECT_EQ(sstSetVariable, second.StepType);
  EXPECT_FALSE(second.Visible);
  EXPECT_FALSE(second.ShowComparator);
  EXPECT_EQ("", second.QueryGUID);
  EXPECT_EQ("Run it", second.Title);
  EXPECT_EQ("", second.Image2);
  // The prompt is stored URL-encoded: a plus sign turns into a space and %25 into a percent sign,
  // so "A+page+100%25" reads "A page 100%".
  EXPECT_EQ("<html><body>A page 100%</body></html>", second.HTMLPrompt);
  // A Help element whose GUID is not valid counts as no help at all.
  EXPECT_FALSE(second.HasHelp());
  EXPECT_EQ("", second.CopyQueryGUID);
  // The "yes" in the file is not "true", so the flag stays off, as it does for Visible.
  EXPECT_FALSE(second.CloseAfterCopy);

  // Only "true" in any case makes a step visible.
  EXPECT_EQ(sstViewQueryOutput, steps.GetItem(2)->StepType);
  EXPECT_FALSE(steps.GetItem(2)->Visible);
  EXPECT_EQ(sstDisplayText, steps.GetItem(3)->StepType);
  EXPECT_TRUE(steps.GetItem(3)->Visible);
  EXPECT_EQ("Done", steps.Last()->Title);

  // Entry i is the number of visible steps with an index below i. The flags are true, false,
  // false, true, so the count is 1 for indexes 1 to 3 and reaches 2 at index 4. An index past the
  // end counts the whole list, and a negative one counts nothing.
  const std::vector<int> visibleBefore = {0, 1, 1, 1, 2, 2};
  for (int index = 0; index < static_cast<int>(visibleBefore.size()); ++index)
    EXPECT_EQ(visibleBefore[index], steps.VisibleCountBefore(index)) << index;
  EXPECT_EQ(0, steps.VisibleCountBefore(-1));

  // Loading again replaces what the script held.
  ASSERT_TRUE(script.LoadFromFile(tmp.File("audit.kqs")));
  EXPECT_EQ(4, script.GetSteps().GetCount());
  // The reference taken before the second load is still in use here, so a reload has to refill the
  // same list object instead of replacing it.
  EXPECT_THROW(steps.GetItem(4), EListError);
}

TEST(Script, StepClearForgetsEverythingItRead) {
  TTempDir tmp;
  WriteFileBytes(tmp.File("audit.kqs"), FullScript);
  TScript script;
  ASSERT_TRUE(script.LoadFromFile(tmp.File("audit.kqs")));
  TScriptStep& step = *script.GetSteps().GetItem(0);
  // Loading leaves Done false, so it is set by hand to give Clear something to undo.
  step.Done = true;
  step.Clear();
  EXPECT_FALSE(step.HasHelp());
  // Clear makes a step visible, while loading one without a Visible attribute hides it. The two
  // defaults differ on purpose of the test: neither may be taken for the other.
  EXPECT_TRUE(step.Visible);
  EXPECT_FALSE(step.ShowComparator);
  EXPECT_FALSE(step.Done);
  EXPECT_FALSE(step.CloseAfterCopy);
  for (const std::string* text : {&step.Comparator, &step.CopyQueryGUID, &step.CopyVariableName, &step.Value1,
                                  &step.Value2, &step.HTMLPrompt, &step.Image2, &step.Prompt, &step.QueryGUID,
                                  &step.QueryName, &step.Title, &step.VariableName})
    EXPECT_EQ("", *text);
  // The link to the owning list is not part of what was read and has to survive Clear.
  EXPECT_EQ(&script.GetSteps(), step.Steps);
  EXPECT_FALSE(step.LoadFromXML(pugi::xml_node()));

  TScriptSteps steps;
  TScriptStep& added = steps.AddNew();
  EXPECT_EQ(&steps, added.Steps);
  EXPECT_EQ(sstSetVariable, added.StepType);
  EXPECT_TRUE(added.Visible);
  EXPECT_FALSE(added.HasHelp());
  // GetHelp creates the help object on first use, so a mere read changes HasHelp from false to
  // true even though the GUID is empty.
  EXPECT_EQ("", added.GetHelp().GUID);
  EXPECT_TRUE(added.HasHelp());
}

// A file that cannot be read gives false and an empty script, with the
// reason in the log; a document of another kind loads as an empty script.
TEST(Script, FilesThatCannotBeRead) {
  TestLogFile();
  KestrinLog().SetLevel(2);
  TTempDir tmp;
  WriteFileBytes(tmp.File("good.kqs"), FullScript);
  WriteFileBytes(tmp.File("broken.kqs"), "<Script ScriptName=\"x\"><ScriptSteps><ScriptStep>");
  // The byte E9 opens a multi-byte UTF-8 sequence, but a quotation mark follows it, so the text is
  // not valid UTF-8.
  WriteFileBytes(tmp.File("latin.kqs"), "<Script ScriptName=\"caf\xE9\"/>");
  // Each pass wraps the text in one more element. The 300 levels lie above the limit of 256 named
  // in the expected log text, while the document itself is well-formed.
  std::string deep;
  for (int i = 0; i < 300; ++i)
    deep = "<ScriptSteps>" + deep + "</ScriptSteps>";
  WriteFileBytes(tmp.File("deep.kqs"), "<Script>" + deep + "</Script>");
  WriteFileBytes(tmp.File("empty.kqs"), "");
  // A directory with a script's name exists on disk but is no file, and is reported like a missing
  // one.
  std::filesystem::create_directory(tmp.File("folder.kqs"));
  const struct {
    const char* Name;
    const char* LogText;
  } cases[] = {
      {"missing.kqs", "The file does not exist"}, {"folder.kqs", "The file does not exist"},
      {"empty.kqs", "No document element found"}, {"broken.kqs", "Start-end tags mismatch"},
      {"latin.kqs", "invalid UTF-8 at byte"},     {"deep.kqs", "elements nested deeper than 256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScript script;
    // A good script is loaded first, so the empty name and list below prove that a failed load
    // throws away the old contents.
    ASSERT_TRUE(script.LoadFromFile(tmp.File("good.kqs")));
    EXPECT_FALSE(script.LoadFromFile(tmp.File(c.Name)));
    EXPECT_EQ("", script.ScriptName);
    EXPECT_EQ(0, script.GetSteps().GetCount());
    const std::string log = ReadFileBytes(TestLogFile());
    EXPECT_NE(std::string::npos, log.find("Error loading script " + tmp.File(c.Name))) << log;
    EXPECT_NE(std::string::npos, log.find(c.LogText)) << log;
  }

  // Well-formed, but no script: loads, with nothing in it.
  WriteFileBytes(tmp.File("other.kqs"),
                 "<Query SQLName=\"q\"><ScriptSteps><ScriptStep/></ScriptSteps></Query>");
  // The root element is Query, not Script, so the step list inside it is ignored even though a
  // list is otherwise found at any depth.
  TScript script;
  EXPECT_TRUE(script.LoadFromFile(tmp.File("other.kqs")));
  EXPECT_EQ("", script.ScriptName);
  EXPECT_EQ(0, script.GetSteps().GetCount());
  // A script without a step list has no steps.
  WriteFileBytes(tmp.File("bare.kqs"), "<Script ScriptName=\"Bare\"><Description/></Script>");
  EXPECT_TRUE(script.LoadFromFile(tmp.File("bare.kqs")));
  EXPECT_EQ("Bare", script.ScriptName);
  EXPECT_EQ("", script.Description);
  EXPECT_EQ(0, script.GetSteps().GetCount());
}
