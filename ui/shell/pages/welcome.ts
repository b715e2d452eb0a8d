/** The welcome page of the running edition; an edition that is both mobile and desktop is mobile. */
export function welcomeAddress({ isMobile, isDesktop }: { isMobile: boolean; isDesktop: boolean }): string {
  if (isMobile) return '/app/welcome/mobile';
  if (isDesktop) return '/app/welcome/desktop';
  return '/app/welcome/browser';
}
