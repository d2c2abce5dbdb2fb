#include "app/CQuorbelApp.h"

int main(int argc, char** argv)
{
    trelvik::CQuorbelApp app(argc, argv);
    return app.Run();
}
