// The catalog calls: s_sql_tables, s_sql_columns, s_sql_statistics,
// s_sql_special_columns, s_sql_primary_keys, s_sql_foreign_keys,
// s_sql_table_privileges, s_sql_procedures, s_sql_procedure_columns,
// s_sql_column_privileges and s_sql_get_type_info.
//
// Each runs the driver manager's catalog function on the statement and
// describes the result set it opens into the IRD, afresh, so that it is
// fetched like any other. A name arrives as a text block and the length the
// application gave; an empty block stands for a null name. The length must
// lie within what arrived (a count of at most the block's bytes, or a NUL
// inside it for SQL_NTS): the driver reads no further than the client sent.
// A counted name arrives without a terminator, its block as long as its count.
#include <cstring>

#include "rpc_server_calls.h"
#include "service/server_handler_frame.h"
#include "service/server_handles.h"
#include "service/server_stmt_calls.h"

namespace {

// One name of a catalog call as the driver is handed it: null for an empty
// block, else the block (with a NUL after it when it has none, for drivers
// that measure it) and the application's length.
class catalog_name {
public:
    // A null block, or a length of 0 or below, makes arrived_ 0, and the other methods then treat
    // the name as null. Otherwise arrived_ is the number of bytes that came from the client, the
    // limit against which the application's length is judged.
    catalog_name(std::int32_t block_length, const char *block, SQLSMALLINT length)
        : arrived_(block && block_length > 0 ? block_length : 0), text_(arrived_ ? block : nullptr,
                                                                        static_cast<std::size_t>(arrived_)),
          length_(length)
    {
    }
    // A count from 0 up to the block's bytes, SQL_NTS with a NUL inside the
    // block; any other length is the driver manager's to judge.
    bool length_ok() const
    {
        // The driver gets a null pointer for such a name, so there are no bytes its length could
        // overrun.
        if (arrived_ == 0)
            return true;
        // The search covers only the bytes that arrived, so a terminator added behind the block
        // does not count. A 4-byte block "EMP" with its NUL passes; the same 3 letters without one
        // are refused.
        if (length_ == SQL_NTS)
            return std::memchr(text_.text(), '\0', static_cast<std::size_t>(arrived_)) != nullptr;
        // A count shorter than the block is fine, since the driver then reads only the front of
        // it. For a 10-byte block, 4 and 10 pass and 11 is refused.
        return length_ < 0 || length_ <= arrived_;
    }
    // text() gives null for an empty block and also when the text could not be held. This tells
    // the two apart; otherwise a failed copy would reach the driver as a null name, which in a
    // catalog function means no restriction, and the result could cover far more than was asked
    // for.
    bool copied() const { return arrived_ == 0 || text_.text(); }
    // The pointer comes from text_, so this object must outlive the driver call that uses it. It
    // is not const because the ODBC functions declare their name arguments that way.
    SQLCHAR *text() const { return arrived_ ? text_.text() : nullptr; }
    // Handed on as the application gave it, even beside a null text.
    SQLSMALLINT length() const { return length_; }

private:
    // This must stay declared before text_: members are initialized in declaration order, and
    // text_ is built from arrived_.
    std::int32_t arrived_;
    kivs_terminated_text text_;
    SQLSMALLINT length_;
};

// Opens a catalog call: the statement, its diagnostics cleared, its next
// result set to be described afresh (and a prepared text's result set too,
// once it is executed again); then the names' lengths checked.
server_stmt *open_catalog(std::uint32_t handle, const char *name, std::initializer_list<const catalog_name *> names,
                          SQLRETURN *rc)
{
    // A null return means the call is over, and *rc then holds the answer for the client. On
    // success *rc is left alone, and the handler sets it from the driver's answer.
    server_stmt *stmt = kivs_open<server_stmt>(handle, name);
    if (!stmt) {
        *rc = SQL_INVALID_HANDLE;
        return nullptr;
    }
    // One flag is cleared and one set in a single step, and the other flags are kept. This comes
    // before the driver runs, so finish_catalog finds the statement already marked for a new
    // description.
    stmt->flags = (stmt->flags & ~STMT_SERVER_DESCRIBED) | KIVS_STMT_MOVED_ON;
    // The first name that fails ends the call, so the driver is not reached with some names
    // checked and others not. The list holds pointers to the handler's own locals and is used only
    // during this call.
    for (const catalog_name *n : names) {
        if (!n->length_ok()) {
            KIVS_LOG_EXIT("-%s()=SQL_ERROR (name length beyond its block)\n", name);
            *rc = kivs_post_bad_length(&stmt->diag, kivs_stmt_dbc(stmt));
            return nullptr;
        }
        // A failure to hold the text is reported as lack of memory, apart from a bad length,
        // because the application did nothing wrong.
        if (!n->copied()) {
            *rc = kivs_post_no_memory(&stmt->diag, kivs_stmt_dbc(stmt));
            return nullptr;
        }
    }
    return stmt;
}

// The driver's answer, and the new result set described when it succeeded.
SQLRETURN finish_catalog(server_stmt *stmt, SQLRETURN rc, const char *name, const char *function)
{
    // The driver's code goes back unchanged and no record is added here. The description is
    // skipped, as there is no new result set to describe.
    if (!kivs_succeeded(rc)) {
        KIVS_LOG_EXIT("\t-%s()=%d (Drivers %s failed)\n", name, rc, function);
        return rc;
    }
    // The driver's code goes in and the result replaces it, so a failure while describing can turn
    // a successful catalog call into a failed one for the client.
    rc = kivs_describe_result(stmt, rc, name);
    KIVS_LOG_EXIT("-%s()=%d\n", name, rc);
    return rc;
}

}  // namespace

// The other handlers follow the same steps as this one: log the call, wrap the names, let
// open_catalog check them, run the driver's function, and pass its code to finish_catalog. Only
// the middle call and its arguments differ.
SQLRETURN s_sql_tables(std::uint32_t statement, std::int32_t catalog_length, const char *catalog,
                       SQLSMALLINT catalog_name_length, std::int32_t schema_length, const char *schema,
                       SQLSMALLINT schema_name_length, std::int32_t table_length, const char *table,
                       SQLSMALLINT table_name_length, std::int32_t type_length, const char *type,
                       SQLSMALLINT type_name_length)
{
    static constexpr char NAME[] = "sql_tables";
    // Each name is logged as a pair, the bytes that arrived and then the application's length,
    // without its text. Logging comes before the handle is looked up, so a call on a bad handle
    // leaves a trace too.
    KIVS_LOG_ENTRY("%s(%u,%ld,%d,%ld,%d,%ld,%d,%ld,%d)\n", NAME, statement, static_cast<long>(catalog_length),
                   catalog_name_length, static_cast<long>(schema_length), schema_name_length,
                   static_cast<long>(table_length), table_name_length, static_cast<long>(type_length),
                   type_name_length);
    // These locals live to the end of the handler, which keeps the pointers from text() valid
    // while the driver reads them.
    const catalog_name c(catalog_length, catalog, catalog_name_length), s(schema_length, schema, schema_name_length),
        t(table_length, table, table_name_length), y(type_length, type, type_name_length);
    SQLRETURN rc = SQL_SUCCESS;
    server_stmt *stmt = open_catalog(statement, NAME, {&c, &s, &t, &y}, &rc);
    if (!stmt)
        return rc;
    // A null name and an empty one stay distinct here. A block of 0 bytes gives a null pointer,
    // while a block holding just a NUL with length 0 gives a real pointer and a count of 0. ODBC
    // treats the two differently, so they must not be merged.
    rc = SQLTables(stmt->peer.driver, c.text(), c.length(), s.text(), s.length(), t.text(), t.length(), y.text(),
                   y.length());
    return finish_catalog(stmt, rc, NAME, "SQLTables");
}

SQLRETURN s_sql_columns(std::uint32_t statement, std::int32_t catalog_length, const char *catalog,
                        SQLSMALLINT catalog_name_length, std::int32_t schema_length, const char *schema,
                        SQLSMALLINT schema_name_length, std::int32_t table_length, const char *table,
                        SQLSMALLINT table_name_length, std::int32_t column_length, const char *column,
                        SQLSMALLINT column_name_length)
{
    static constexpr char NAME[] = "sql_columns";
    KIVS_LOG_ENTRY("%s(%u,%ld,%d,%ld,%d,%ld,%d,%ld,%d)\n", NAME, statement, static_cast<long>(catalog_length),
                   catalog_name_length, static_cast<long>(schema_length), schema_name_length,
                   static_cast<long>(table_length), table_name_length, static_cast<long>(column_length),
                   column_name_length);
    const catalog_name c(catalog_length, catalog, catalog_name_length), s(schema_length, schema, schema_name_length),
        t(table_length, table, table_name_length), k(column_length, column, column_name_length);
    SQLRETURN rc = SQL_SUCCESS;
    server_stmt *stmt = open_catalog(statement, NAME, {&c, &s, &t, &k}, &rc);
    if (!stmt)
        return rc;
    // The column name is the fourth name, where SQLTables takes its table types; the checks are
    // the same for both.
    rc = SQLColumns(stmt->peer.driver, c.text(), c.length(), s.text(), s.length(), t.text(), t.length(), k.text(),
                    k.length());
    return finish_catalog(stmt, rc, NAME, "SQLColumns");
}

SQLRETURN s_sql_statistics(std::uint32_t statement, std::int32_t catalog_length, const char *catalog,
                           SQLSMALLINT catalog_name_length, std::int32_t schema_length, const char *schema,
                           SQLSMALLINT schema_name_length, std::int32_t table_length, const char *table,
                           SQLSMALLINT table_name_length, SQLSMALLINT unique, SQLSMALLINT reserved)
{
    static constexpr char NAME[] = "sql_statistics";
    KIVS_LOG_ENTRY("%s(%u,%ld,%d,%ld,%d,%ld,%d,%d,%d)\n", NAME, statement, static_cast<long>(catalog_length),
                   catalog_name_length, static_cast<long>(schema_length), schema_name_length,
                   static_cast<long>(table_length), table_name_length, unique, reserved);
    const catalog_name c(catalog_length, catalog, catalog_name_length), s(schema_length, schema, schema_name_length),
        t(table_length, table, table_name_length);
    SQLRETURN rc = SQL_SUCCESS;
    server_stmt *stmt = open_catalog(statement, NAME, {&c, &s, &t}, &rc);
    if (!stmt)
        return rc;
    // The two options travel as signed 16-bit values and ODBC takes them unsigned. Defined values
    // such as SQL_INDEX_UNIQUE (0) and SQL_INDEX_ALL (1) are unchanged by the cast.
    rc = SQLStatistics(stmt->peer.driver, c.text(), c.length(), s.text(), s.length(), t.text(), t.length(),
                       static_cast<SQLUSMALLINT>(unique), static_cast<SQLUSMALLINT>(reserved));
    return finish_catalog(stmt, rc, NAME, "SQLStatistics");
}

SQLRETURN s_sql_special_columns(std::uint32_t statement, SQLSMALLINT identifier_type, std::int32_t catalog_length,
                                const char *catalog, SQLSMALLINT catalog_name_length, std::int32_t schema_length,
                                const char *schema, SQLSMALLINT schema_name_length, std::int32_t table_length,
                                const char *table, SQLSMALLINT table_name_length, SQLSMALLINT scope,
                                SQLSMALLINT nullable)
{
    static constexpr char NAME[] = "sql_special_columns";
    KIVS_LOG_ENTRY("%s(%u,%d,%ld,%d,%ld,%d,%ld,%d,%d,%d)\n", NAME, statement, identifier_type,
                   static_cast<long>(catalog_length), catalog_name_length, static_cast<long>(schema_length),
                   schema_name_length, static_cast<long>(table_length), table_name_length, scope, nullable);
    const catalog_name c(catalog_length, catalog, catalog_name_length), s(schema_length, schema, schema_name_length),
        t(table_length, table, table_name_length);
    SQLRETURN rc = SQL_SUCCESS;
    server_stmt *stmt = open_catalog(statement, NAME, {&c, &s, &t}, &rc);
    if (!stmt)
        return rc;
    // The identifier type, scope and nullable options are not checked here. An undefined value
    // goes on to the driver manager: -1, for instance, arrives there as 65535.
    rc = SQLSpecialColumns(stmt->peer.driver, static_cast<SQLUSMALLINT>(identifier_type), c.text(), c.length(),
                           s.text(), s.length(), t.text(), t.length(), static_cast<SQLUSMALLINT>(scope),
                           static_cast<SQLUSMALLINT>(nullable));
    return finish_catalog(stmt, rc, NAME, "SQLSpecialColumns");
}

SQLRETURN s_sql_primary_keys(std::uint32_t statement, std::int32_t catalog_length, const char *catalog,
                             SQLSMALLINT catalog_name_length, std::int32_t schema_length, const char *schema,
                             SQLSMALLINT schema_name_length, std::int32_t table_length, const char *table,
                             SQLSMALLINT table_name_length)
{
    static constexpr char NAME[] = "sql_primary_keys";
    KIVS_LOG_ENTRY("%s(%u,%ld,%d,%ld,%d,%ld,%d)\n", NAME, statement, static_cast<long>(catalog_length),
                   catalog_name_length, static_cast<long>(schema_length), schema_name_length,
                   static_cast<long>(table_length), table_name_length);
    const catalog_name c(catalog_length, catalog, catalog_name_length), s(schema_length, schema, schema_name_length),
        t(table_length, table, table_name_length);
    SQLRETURN rc = SQL_SUCCESS;
    server_stmt *stmt = open_catalog(statement, NAME, {&c, &s, &t}, &rc);
    if (!stmt)
        return rc;
    // No column name is taken, so the answer covers the whole key of the table.
    rc = SQLPrimaryKeys(stmt->peer.driver, c.text(), c.length(), s.text(), s.length(), t.text(), t.length());
    return finish_catalog(stmt, rc, NAME, "SQLPrimaryKeys");
}

SQLRETURN s_sql_foreign_keys(std::uint32_t statement, std::int32_t pk_catalog_length, const char *pk_catalog,
                             SQLSMALLINT pk_catalog_name_length, std::int32_t pk_schema_length,
                             const char *pk_schema, SQLSMALLINT pk_schema_name_length, std::int32_t pk_table_length,
                             const char *pk_table, SQLSMALLINT pk_table_name_length, std::int32_t fk_catalog_length,
                             const char *fk_catalog, SQLSMALLINT fk_catalog_name_length,
                             std::int32_t fk_schema_length, const char *fk_schema,
                             SQLSMALLINT fk_schema_name_length, std::int32_t fk_table_length, const char *fk_table,
                             SQLSMALLINT fk_table_name_length)
{
    static constexpr char NAME[] = "sql_foreign_keys";
    KIVS_LOG_ENTRY("%s(%u,%ld,%d,%ld,%d,%ld,%d,%ld,%d,%ld,%d,%ld,%d)\n", NAME, statement,
                   static_cast<long>(pk_catalog_length), pk_catalog_name_length, static_cast<long>(pk_schema_length),
                   pk_schema_name_length, static_cast<long>(pk_table_length), pk_table_name_length,
                   static_cast<long>(fk_catalog_length), fk_catalog_name_length, static_cast<long>(fk_schema_length),
                   fk_schema_name_length, static_cast<long>(fk_table_length), fk_table_name_length);
    // The names form two groups of three, the primary key's table (pc, ps, pt) and the foreign
    // key's table (fc, fs, ft). All have the same type, so the compiler would not notice a swap
    // between the groups.
    const catalog_name pc(pk_catalog_length, pk_catalog, pk_catalog_name_length),
        ps(pk_schema_length, pk_schema, pk_schema_name_length), pt(pk_table_length, pk_table, pk_table_name_length),
        fc(fk_catalog_length, fk_catalog, fk_catalog_name_length),
        fs(fk_schema_length, fk_schema, fk_schema_name_length), ft(fk_table_length, fk_table, fk_table_name_length);
    SQLRETURN rc = SQL_SUCCESS;
    // All six names are checked, including those of a side the client left empty, which pass as
    // null names.
    server_stmt *stmt = open_catalog(statement, NAME, {&pc, &ps, &pt, &fc, &fs, &ft}, &rc);
    if (!stmt)
        return rc;
    // The primary key's side must come first. Exchanging the groups would still run, but would ask
    // for the keys in the opposite direction.
    rc = SQLForeignKeys(stmt->peer.driver, pc.text(), pc.length(), ps.text(), ps.length(), pt.text(), pt.length(),
                        fc.text(), fc.length(), fs.text(), fs.length(), ft.text(), ft.length());
    return finish_catalog(stmt, rc, NAME, "SQLForeignKeys");
}

SQLRETURN s_sql_table_privileges(std::uint32_t statement, std::int32_t catalog_length, const char *catalog,
                                 SQLSMALLINT catalog_name_length, std::int32_t schema_length, const char *schema,
                                 SQLSMALLINT schema_name_length, std::int32_t table_length, const char *table,
                                 SQLSMALLINT table_name_length)
{
    static constexpr char NAME[] = "sql_table_privileges";
    KIVS_LOG_ENTRY("%s(%u,%ld,%d,%ld,%d,%ld,%d)\n", NAME, statement, static_cast<long>(catalog_length),
                   catalog_name_length, static_cast<long>(schema_length), schema_name_length,
                   static_cast<long>(table_length), table_name_length);
    const catalog_name c(catalog_length, catalog, catalog_name_length), s(schema_length, schema, schema_name_length),
        t(table_length, table, table_name_length);
    SQLRETURN rc = SQL_SUCCESS;
    server_stmt *stmt = open_catalog(statement, NAME, {&c, &s, &t}, &rc);
    if (!stmt)
        return rc;
    // Privileges are asked for by table alone; the variant that also takes a column name is
    // s_sql_column_privileges.
    rc = SQLTablePrivileges(stmt->peer.driver, c.text(), c.length(), s.text(), s.length(), t.text(), t.length());
    return finish_catalog(stmt, rc, NAME, "SQLTablePrivileges");
}

SQLRETURN s_sql_procedures(std::uint32_t statement, std::int32_t catalog_length, const char *catalog,
                           SQLSMALLINT catalog_name_length, std::int32_t schema_length, const char *schema,
                           SQLSMALLINT schema_name_length, std::int32_t proc_length, const char *proc,
                           SQLSMALLINT proc_name_length)
{
    static constexpr char NAME[] = "sql_procedures";
    KIVS_LOG_ENTRY("%s(%u,%ld,%d,%ld,%d,%ld,%d)\n", NAME, statement, static_cast<long>(catalog_length),
                   catalog_name_length, static_cast<long>(schema_length), schema_name_length,
                   static_cast<long>(proc_length), proc_name_length);
    const catalog_name c(catalog_length, catalog, catalog_name_length), s(schema_length, schema, schema_name_length),
        p(proc_length, proc, proc_name_length);
    SQLRETURN rc = SQL_SUCCESS;
    server_stmt *stmt = open_catalog(statement, NAME, {&c, &s, &p}, &rc);
    if (!stmt)
        return rc;
    // The third name is a procedure's rather than a table's, but it goes through the same length
    // checks.
    rc = SQLProcedures(stmt->peer.driver, c.text(), c.length(), s.text(), s.length(), p.text(), p.length());
    return finish_catalog(stmt, rc, NAME, "SQLProcedures");
}

SQLRETURN s_sql_procedure_columns(std::uint32_t statement, std::int32_t catalog_length, const char *catalog,
                                  SQLSMALLINT catalog_name_length, std::int32_t schema_length, const char *schema,
                                  SQLSMALLINT schema_name_length, std::int32_t proc_length, const char *proc,
                                  SQLSMALLINT proc_name_length, std::int32_t column_length, const char *column,
                                  SQLSMALLINT column_name_length)
{
    static constexpr char NAME[] = "sql_procedure_columns";
    KIVS_LOG_ENTRY("%s(%u,%ld,%d,%ld,%d,%ld,%d,%ld,%d)\n", NAME, statement, static_cast<long>(catalog_length),
                   catalog_name_length, static_cast<long>(schema_length), schema_name_length,
                   static_cast<long>(proc_length), proc_name_length, static_cast<long>(column_length),
                   column_name_length);
    const catalog_name c(catalog_length, catalog, catalog_name_length), s(schema_length, schema, schema_name_length),
        p(proc_length, proc, proc_name_length), k(column_length, column, column_name_length);
    SQLRETURN rc = SQL_SUCCESS;
    server_stmt *stmt = open_catalog(statement, NAME, {&c, &s, &p, &k}, &rc);
    if (!stmt)
        return rc;
    // The procedure name comes before the column name, the order in which ODBC declares them.
    rc = SQLProcedureColumns(stmt->peer.driver, c.text(), c.length(), s.text(), s.length(), p.text(), p.length(),
                             k.text(), k.length());
    return finish_catalog(stmt, rc, NAME, "SQLProcedureColumns");
}

namespace {

// A name of sql_column_privileges, which carries no length of its own: the
// text of its block up to the first NUL, without that terminator.
SQLSMALLINT privilege_name_length(std::int32_t block_length, const char *block)
{
    // The 0 goes with a null text, since catalog_name treats the same blocks as empty.
    if (!block || block_length <= 0)
        return 0;
    // The search stops at the end of the block, so a block without a NUL counts in full. A 4-byte
    // block "EMP" with its NUL gives 3, and so does a 3-byte block without one.
    const std::size_t n = strnlen(block, static_cast<std::size_t>(block_length));
    // The length must fit a signed 16-bit value. Without the limit, a 40000-byte name would turn
    // into -25536; with it, the name is cut to 32767 bytes.
    return static_cast<SQLSMALLINT>(n > INT16_MAX ? INT16_MAX : n);
}

}  // namespace

SQLRETURN s_sql_column_privileges(std::uint32_t statement, std::int32_t catalog_length, const char *catalog,
                                  std::int32_t schema_length, const char *schema, std::int32_t table_length,
                                  const char *table, std::int32_t column_length, const char *column)
{
    static constexpr char NAME[] = "sql_column_privileges";
    KIVS_LOG_ENTRY("%s(%u,%ld,%ld,%ld,%ld)\n", NAME, statement, static_cast<long>(catalog_length),
                   static_cast<long>(schema_length), static_cast<long>(table_length),
                   static_cast<long>(column_length));
    // Each length is measured from the same block it describes, so it cannot exceed the bytes that
    // arrived and passes length_ok. The result is a count and not SQL_NTS, so the driver needs no
    // terminator.
    const catalog_name c(catalog_length, catalog, privilege_name_length(catalog_length, catalog)),
        s(schema_length, schema, privilege_name_length(schema_length, schema)),
        t(table_length, table, privilege_name_length(table_length, table)),
        k(column_length, column, privilege_name_length(column_length, column));
    SQLRETURN rc = SQL_SUCCESS;
    server_stmt *stmt = open_catalog(statement, NAME, {&c, &s, &t, &k}, &rc);
    if (!stmt)
        return rc;
    rc = SQLColumnPrivileges(stmt->peer.driver, c.text(), c.length(), s.text(), s.length(), t.text(), t.length(),
                             k.text(), k.length());
    return finish_catalog(stmt, rc, NAME, "SQLColumnPrivileges");
}

SQLRETURN s_sql_get_type_info(std::uint32_t statement, SQLSMALLINT data_type)
{
    static constexpr char NAME[] = "sql_get_type_info";
    KIVS_LOG_ENTRY("%s(%u,%d)\n", NAME, statement, data_type);
    SQLRETURN rc = SQL_SUCCESS;
    // With no names the checking loop does not run. The call is still needed for the handle, the
    // cleared diagnostics and the flags that make the new result set be described.
    server_stmt *stmt = open_catalog(statement, NAME, {}, &rc);
    if (!stmt)
        return rc;
    // The driver receives the code that map_sql_types returns for this statement's connection,
    // while the entry in the log shows the client's own code. Compare both when tracing a type
    // that was not found.
    rc = SQLGetTypeInfo(stmt->peer.driver, map_sql_types(kivs_stmt_dbc(stmt), data_type));
    return finish_catalog(stmt, rc, NAME, "SQLGetTypeInfo");
}
