// Makes "s3:" locators open S3 repositories. A front calls it once at
// start-up, before anything opens a repository by locator.
#pragma once

namespace backup {

void register_s3_repository();

}  // namespace backup
