#include "registry/Statements.h"

namespace nw::sql {

const char *SchemaText() {
    static constexpr const char *kSchema =
#include "schema.inc"
        ;
    return kSchema;
}

long CreateTables(CDbConnection &db) {
    return db.ExecuteScript(SchemaText());
}

int CreateRegistry(CDbConnection &db, const std::string &file) {
    if (db.CreateDatabase(file) != 0)
        return -1;
    if (CreateTables(db) < 0) {
        db.Close();
        return -1;
    }
    return 0;
}

} // namespace nw::sql
