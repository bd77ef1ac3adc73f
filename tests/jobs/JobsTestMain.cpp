// The archive workers use the toolkit's streams and logging: initialise
// wxBase once for the whole run.
#include "support/JobSupport.h"

#include <wx/init.h>

int main(int argc, char** argv)
{
    zel::test::ProcessHome();   // before anything reads XDG_DATA_HOME
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer wx;
    if (!wx.IsOk())
        return 1;
    return RUN_ALL_TESTS();
}
