#include "app/Program.h"

#include "app/Unit1.h"

namespace app {

int RunProgram(tk::Backend& backend, const std::string& exeName) {
  Unit1Initialization();
  {
    tk::TApplication application(backend);
    if (!exeName.empty()) application.SetExeName(exeName);
    application.Initialize();
    application.CreateForm(Form1);
    application.Run();
    application.DestroyForms();
    Form1 = nullptr;
  }
  Unit1Finalization();
  return 0;
}

}  // namespace app

int tk::ProgramMain(tk::Backend& backend) { return app::RunProgram(backend); }
