// The server program qmkivserver.
#include "server_startup.h"

int main(int argc, char **argv)
{
    return kivs_server_main(argc, argv);
}
