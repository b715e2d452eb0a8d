import { redirect } from '@sveltejs/kit';
import { welcomeAddress } from '../../../shell/pages/welcome';
import type { PageLoad } from './$types';

export const load: PageLoad = async ({ parent }) => {
  redirect(302, welcomeAddress(await parent()));
};
