// Makes "imaps://" locators open mail repositories. A front calls it once
// at start-up, before anything opens a repository by locator.
#pragma once

namespace backup {

void register_mail_repository();

}  // namespace backup
