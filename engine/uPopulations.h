#pragma once
// Populations: named result tables that one query makes (CREATE POPULATION)
// and other queries read (USE POPULATION). Each is a row of KSPOPULATIONS in
// the program database and a table "KSPOP" + its id there. Populations made
// FOR SESSION are dropped when the session that made them shuts down.
//
// Several sessions may build the same population at once, and others read it
// meanwhile: every build takes a row and a table of its own (the id the
// database generates for the row), fills it unseen (the row has no name yet)
// and publishes it when its run ends by naming the row. The newest build of a
// name is the population; older ones are retired (the name taken off, marked
// to go with their session) and their tables dropped once nobody reads them.

#include <memory>
#include <string>
#include <vector>

#include "foundation/ksObjectList.h"
#include "foundation/ksSysUtils.h"

class TDataSet;
class TDataModuleSQL;
class TDBStatement;
class TPopulations;
class TVexaQuery;

class TPopulation : public TObject {
public:
  TPopulation();
  ~TPopulation() override;
  TPopulation(const TPopulation&) = delete;
  TPopulation& operator=(const TPopulation&) = delete;

  // The alias a USE POPULATION statement gives; prefix of the field list.
  std::string Alias;
  // Days and fractions of a day.
  TDateTime MaxAge;
  // The row was found or written.
  bool Exists = false;
  TDateTime CreateDate;
  bool DelWithSession = false;
  std::string Description;
  // The column definitions of the table, as written between the brackets.
  std::string Definition;
  // Braced GUID of the owning query.
  std::string OwnerGUID;
  // The list that holds the population.
  TObject* Owner = nullptr;
  int PopulationID = 0;

  // Everything but the field list; the indexes' contents are copied, and the
  // copy shares the source's hold on its build.
  void Assign(const TPopulation& source);

  const std::string& GetPopulationName() const { return FPopulationName; }
  // Stored upper-cased.
  void SetPopulationName(const std::string& name);
  // "dd:hh:mm"; false, and MaxAge unchanged, for any other text.
  bool SetMaxAgeText(const std::string& text);

  // Empty when OwnerGUID is not a GUID.
  std::string GetOwnerGUIDText() const;
  // The query of the shared query list with the owner's GUID; none when absent.
  TVexaQuery* GetOwnerQuery() const;
  std::string GetOwnerQueryName() const;
  // The column lists indexed so far; an index's number is its position.
  std::vector<std::string>& GetIndexes() { return FIndexes; }

  // "KSPOP" + PopulationID, and the same behind the program database's
  // catalog prefix.
  std::string GetTableName() const;
  std::string GetQualifiedTableName() const;
  // OwnerGUID + "." + name: the key of a population in a list.
  std::string GetUniqueName() const;
  // The owning query's name + "." + name.
  std::string GetDisplayName() const;
  // "IXP" + PopulationID + "_" + index.
  std::string IndexName(int index) const;
  // Alias + "." + each column of the table, read once. Raises "Error
  // retreiving population fieldlist\r\n" + the message.
  const std::vector<std::string>& GetFieldList();

  // A KSPOPULATIONS row.
  void ReadFromDataSet(const TDataSet& row);

  // Reads the row of this name and owner (the newest, should two builds
  // carry the name for a moment); a failure is reported (code 40) and gives
  // false.
  bool Find();
  // Makes a new stored population: a build of its own (row and table), at
  // once published. Raises "Error creating population " + name + CR LF +
  // message.
  bool Register();
  // The run of a CREATE POPULATION statement: a new, empty build of the
  // population that its run fills and then publishes (Publish); the stored
  // population stays as it is until then. An earlier build of this object
  // that nobody can see any more is dropped. Raises "Error resetting
  // population " + name + CR LF + message.
  bool Reset();
  // Makes a build that Reset or Register made the stored population, and
  // retires the older builds of the name. Nothing happens when there is no
  // unpublished build. Raises "Error resetting population " + name + CR LF +
  // message.
  void Publish();
  // A build made and not yet published.
  bool IsPending() const { return FPending; }
  // Drops the table (one already gone counts as dropped) and deletes the row.
  // Raises "Error dropping population " + name + CR LF + message.
  void Drop();
  // Raises when the table is missing or older than MaxAge.
  void CheckCurrent();
  // Holds the build's table for reading on each of the session's
  // attachments to the program database (its own and the hosts' that name
  // it): while this object, or a copy that shares the hold, lives and holds
  // no other build, no session can drop the table and every attachment of
  // this session reads it, whoever tries to drop it meanwhile (on an
  // InterBase-kind program database, where a statement prepared on a table
  // keeps it in use; elsewhere nothing is held); a retiring build that is
  // held stays for a later purge. False, holding nothing, when the table
  // cannot be read (already dropped).
  bool HoldForReading();
  // Indexes the column list once; the text is the statement's working SQL,
  // starting "CREATED INDEX " when the index exists.
  std::string AddIndex(const std::string& fields);

private:
  void MakeBuild();
  void DropEarlierBuild(int populationID);

  std::string FPopulationName;
  bool FPending = false;
  std::vector<std::string> FIndexes;
  std::unique_ptr<std::vector<std::string>> FFieldList;
  // One statement per attachment of the session to the program database.
  std::shared_ptr<std::vector<std::unique_ptr<TDBStatement>>> FReadHold;
};

// What both shapes of population list offer: positions and look-ups.
template <class TList> class TPopulationLookups : public TObject {
public:
  int GetCount() const { return FItems.GetCount(); }
  // Raises "List index out of bounds (<index>)".
  TPopulation* GetItem(int index) const { return FItems.GetItem(index); }
  int IndexOf(const TPopulation* population) const { return FItems.IndexOf(population); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }
  // Ignoring case; none when absent.
  TPopulation* FindByName(const std::string& name) const;
  TPopulation* FindByAlias(const std::string& alias) const;
  TPopulation* FindByUniqueName(const std::string& uniqueName) const;
  bool Exists(const std::string& name) const { return FindByName(name) != nullptr; }

protected:
  TPopulationLookups() = default;

  TList FItems;
};

extern template class TPopulationLookups<TRefList<TPopulation>>;
extern template class TPopulationLookups<TOwningList<TPopulation>>;

// Populations that their statements own: those a query's CREATE POPULATION
// statements define.
class TPopulationRefList : public TPopulationLookups<TRefList<TPopulation>> {
public:
  // Appends and sets the population's Owner.
  void Add(TPopulation* population);
  // Forgets every entry of the population.
  void Remove(const TPopulation* population);
  void Clear() { FItems.Clear(); }
  // Reads the owner's stored populations without keeping or dropping any,
  // and leaves the list empty; a read error is reported (code 37).
  void LoadByOwnerAndForget(const std::string& guidText);
  // Publishes every population of the list built and not yet published.
  void PublishBuilt();
};

// Populations owned by the list: copies for USE POPULATION, and the rows
// the loaders read.
class TPopulations : public TPopulationLookups<TOwningList<TPopulation>> {
public:
  TPopulations() = default;
  TPopulations(const TPopulations&) = delete;
  TPopulations& operator=(const TPopulations&) = delete;

  // Appends and sets the population's Owner.
  void Add(std::unique_ptr<TPopulation> population);
  // The entry of the same unique name, added when absent; it takes
  // population's values.
  TPopulation* AddCopy(const TPopulation& population);
  // Last first, freeing each entry.
  void Clear() { FItems.Clear(); }
  // Takes the entry out without freeing it and hands it to the caller; none
  // when it is not in the list.
  std::unique_ptr<TPopulation> Extract(const TPopulation* population) { return FItems.Extract(population); }

  // Each clears the list, then adds one population per row; a read error is
  // reported (code 37) and gives false.
  bool Load(const std::string& sql);
  bool LoadAll();
  bool LoadByOwner(const std::string& guidText);
  // Reference is owner GUID + "." + name; the newest row of the name, held
  // for reading (HoldForReading). A build dropped between its look-up and
  // its hold (a newer build published meanwhile) is looked up once more.
  TPopulation* LoadByReference(const std::string& reference);

  // Drops every population of the owning query.
  void DropForOwner(const std::string& guidText);
  // Drops the FOR SESSION populations that this session made.
  void DropSessionPopulations();
  // Drops the FOR SESSION populations of sessions that no longer run (see
  // TSessionRegister); a population that cannot be dropped stays for the
  // next purge. A build set aside as damaged is left, and the user told again
  // of the repair, until the program database file is restored. Nothing
  // happens when this session cannot tell.
  void DropEndedSessionPopulations();

private:
  void DropLoaded();
};

// The id KSPOPULATIONS records for the populations this session makes: the
// data module's session id, empty without a data module.
std::string PopulationSessionID();

// Holds the session's populations list in the data module and drops the
// session's FOR SESSION populations when it purges them at shut-down.
void InstallPopulationServices(TDataModuleSQL& dataModule);
