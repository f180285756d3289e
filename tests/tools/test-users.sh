# The throwaway test users, sourced by sandbox.sh (which makes them inside a
# sandbox) and by pg-setup.sh (which lets their group read the test cluster's
# ODBC files and write the SQLite database beside them).
qm_test_group=qmtest qm_test_gid=61000
qm_test_user1=qmtest1 qm_test_uid1=61001 qm_test_password1=secret1
qm_test_user2=qmtest2 qm_test_uid2=61002 qm_test_password2=secret2
